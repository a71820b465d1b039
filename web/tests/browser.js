// The system's Chromium, headless, through puppeteer-core (no browser of its
// own is downloaded), with a fresh profile each time; and the page's terminal
// read as a learner sees it.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const ChromiumPath = process.env.TAPRIX_CHROMIUM || '/usr/lib/chromium/chromium';

async function launch({ autoplay = false } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'taprix-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
  const browser = await puppeteer.launch({ executablePath: ChromiumPath, headless: true, args,
                                           userDataDir: profile, protocolTimeout: 120000 });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page that records every error it raises.
async function openPage(browser, url) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') page.errors.push(message.text()); });
  if (url) await page.goto(url);
  return page;
}

// The 25 rows of the terminal as text (a wide character is one cell and its
// empty second half).
function screen(page) {
  return page.evaluate(() => {
    const buffer = taprixPage.terminal.buffer.active;
    const rows = [];
    for (let row = 0; row < 25; ++row) rows.push(buffer.getLine(buffer.viewportY + row)?.translateToString(true) ?? '');
    return rows;
  });
}

async function waitForText(page, text, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const rows = await screen(page);
    if (rows.some((row) => row.includes(text))) return rows;
    if (Date.now() > until) throw new Error(`no "${text}" on the screen:\n${rows.join('\n')}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

module.exports = { launch, openPage, screen, waitForText };
