// The Linux binary (build/taprix) in a real terminal (tmux, 80x25), driven
// with the same keys as the page: for the state files that both must write
// byte for byte, and the screens both must show.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const Binary = process.env.TAPRIX_BINARY || path.join(__dirname, '..', '..', 'build', 'taprix');
let sessions = 0;

function tmux(...args) {
  return execFileSync('tmux', args, { encoding: 'utf8' });
}

class LinuxSession {
  constructor(folder) {
    this.name = `taprix-web-test-${process.pid}-${++sessions}`;
    tmux('new-session', '-d', '-s', this.name, '-x', '80', '-y', '25', '-c', folder,
         `env TAPRIX_AUDIO=none LANG=C.UTF-8 ${Binary}`);
  }

  screen() {
    return tmux('capture-pane', '-p', '-t', this.name).split('\n').slice(0, 25);
  }

  async waitForText(text, timeoutMs = 20000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const rows = this.alive() ? this.screen() : [];
      if (rows.some((row) => row.includes(text))) return rows;
      if (Date.now() > until) throw new Error(`no "${text}" in the terminal:\n${rows.join('\n')}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  type(text) {
    for (const part of text.split(/(\r)/)) {
      if (part === '\r') tmux('send-keys', '-t', this.name, 'Enter');
      else if (part) tmux('send-keys', '-t', this.name, '-l', part);
    }
  }

  alive() {
    try {
      tmux('has-session', '-t', this.name);
      return true;
    } catch (error) {
      return false;
    }
  }

  async ended(timeoutMs = 10000) {
    const until = Date.now() + timeoutMs;
    while (this.alive()) {
      if (Date.now() > until) throw new Error('the Linux binary did not end');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  close() {
    if (this.alive()) tmux('kill-session', '-t', this.name);
  }
}

function linuxBinaryThere() {
  return fs.existsSync(Binary);
}

module.exports = { LinuxSession, linuxBinaryThere, Binary };
