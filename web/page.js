// The page around taprix's program (taprix.js, built from the same sources
// as the terminal's): its terminal (xterm.js), the keys, the sound (Web
// Audio), the serial keying line (Web Serial), the practice folder kept in
// IndexedDB, and the settings of the page's address. The program calls in
// through the global taprixPage (src/platform/web/page.cpp); the waits that
// give the page back to the browser are the promises of sleep, waitForKey and
// storeFolder.
'use strict';

const taprixPage = (() => {
  const NonMorseKey = 0x100;
  const TypeAheadCapacity = 4096;  // as in the terminal: a paste beyond it is dropped, with one bell
  const PracticeFolder = '/practice';
  const BundledFolder = '/bundled';
  // The page's settings, by the names of the terminal's environment variables.
  const SettingNames = { audio: 'TAPRIX_AUDIO', keyer: 'TAPRIX_KEYER', wave: 'TAPRIX_WAVE',
                         clock: 'TAPRIX_CLOCK_FAMILY', clock_family: 'TAPRIX_CLOCK_FAMILY', delay: 'TAPRIX_DELAY',
                         record: 'TAPRIX_RECORD', spacing: 'TAPRIX_SPACING' };
  // Stamp to sound: how far ahead of the audio context's render position an
  // edge is set. It covers the steps of currentTime (one callback's buffer,
  // 10 ms in Chromium) and how late the page's main thread may come to the
  // edge after its time (a sleep that wakes late, the terminal's drawing:
  // at most 3-6 ms seen on an idle machine, 14 ms at a load of 20, so up to
  // 20 ms is taken in stride). The learner hears an edge this long after its
  // stamp, plus the context's own base and output latency.
  const SoundAheadMs = 30;
  const SoundLateLimitMs = 20;
  const SineRampMs = 5;   // as the renderer's raised-cosine rise and fall, where wave=sine names no time
  const Volume = 0.25;

  const page = {
    state: 'loading',      // loading, ready, starting, running, ending, ended, refused
    interrupted: false,
    maxWakeLateMs: 0,
    settings: {},
    problems: [],
    term: null,
    keys: [],
    dropping: false,
    keyWaiter: null,
    sleeper: null,
    storing: Promise.resolve(true),
    sound: null,
    serial: null,
  };

  // ---- settings of the address ----

  // "?wave=sine&clock=10" as environment values; a name the terminal has no
  // setting for, or a value that a page cannot use, is one line of refusal.
  function readSettings(search) {
    const settings = {};
    const problems = [];
    for (const [name, value] of new URLSearchParams(search)) {
      const variable = SettingNames[name.toLowerCase()];
      if (!variable) {
        problems.push(`taprix: the page's address has no setting ${name} (${Object.keys(SettingNames).join(', ')})`);
        continue;
      }
      // What a page cannot do, refused as the terminal refuses what it cannot use.
      if (variable === 'TAPRIX_DELAY' && value === 'loop') {
        problems.push('taprix: delay=loop cannot be used in a page, whose busy loop would stop the page itself (paced)');
        continue;
      }
      if (variable === 'TAPRIX_AUDIO' && value.startsWith('wav:')) {
        problems.push(`taprix: audio=${value} cannot be used in a page, which writes no file beside it in real time ` +
                      '(auto or none)');
        continue;
      }
      // The port is the one the learner chooses in the browser's dialog.
      settings[variable] = variable === 'TAPRIX_KEYER' && value === 'serial' ? 'serial:port' : value;
    }
    return { settings, problems };
  }

  // The program's lines name the environment variables; the page's reader knows the address's names.
  function pageWords(line) {
    return line.replace(/TAPRIX_([A-Z_]+)=/g, (whole, name) => {
      const found = Object.entries(SettingNames).find(([, variable]) => variable === 'TAPRIX_' + name);
      return found ? found[0] + '=' : whole;
    });
  }

  // ---- status line outside the 80x25 screen ----

  function status(text) {
    const line = document.getElementById('status');
    if (line) line.textContent = text;
  }

  // ---- keys ----

  // The keys of the terminal's input: the bytes of its UTF-8, an escape
  // sequence (an arrow, a function key) as one NonMorseKey, as the terminal
  // console reads them. xterm.js hands a key's sequence over whole.
  function keysOfData(data) {
    const bytes = new TextEncoder().encode(data);
    const keys = [];
    for (let at = 0; at < bytes.length; ++at) {
      if (bytes[at] !== 27 || at + 1 >= bytes.length) {
        keys.push(bytes[at]);
        continue;
      }
      const next = bytes[at + 1];
      if (next === 0x4F) {  // SS3: ESC O x
        keys.push(NonMorseKey);
        at += 2;
      } else if (next === 0x5B) {  // CSI: ESC [ parameters final byte; the Linux console's ESC [ [ x
        let end = at + 2;
        if (bytes[end] === 0x5B) end += 1;
        else while (end < bytes.length && end - at < 32 && (bytes[end] < 0x40 || bytes[end] > 0x7E) && bytes[end] >= 0x20) ++end;
        keys.push(NonMorseKey);
        at = end;
      } else {
        keys.push(27);  // Escape, then that key (Alt with a key)
      }
    }
    return keys;
  }

  function wakeKeyWaiter(result) {
    const waiter = page.keyWaiter;
    page.keyWaiter = null;
    if (waiter) waiter(result);
  }

  function onData(data) {
    if (page.state === 'ready') return start();
    if (page.state === 'ended') return location.reload();
    if (page.state !== 'running') return;
    page.sound?.resume();
    if (data.includes('\x03')) return interrupt();
    for (const key of keysOfData(data)) {
      if (page.keys.length >= TypeAheadCapacity) {
        if (!page.dropping) page.term.write('\x07');
        page.dropping = true;
        continue;
      }
      page.dropping = false;
      page.keys.push(key);
    }
    if (page.keys.length) wakeKeyWaiter(true);
  }

  // Ctrl-C: silent and lines at 0 now, as the terminal's SIGINT handler does;
  // the program ends at its next wait, without saving.
  function interrupt() {
    page.interrupted = true;
    page.sound?.silence();
    page.serial?.set(false);
    wakeKeyWaiter(true);
    const sleeper = page.sleeper;
    page.sleeper = null;
    if (sleeper) sleeper();
  }

  // ---- the practice folder ----

  function fsSync(populate) {
    return new Promise((resolve) => FS.syncfs(populate, (error) => resolve(!error)));
  }

  function storeFolder() {
    // One sync at a time: each waits for the one before.
    page.storing = page.storing.then(() => fsSync(false));
    return page.storing;
  }

  function folderNames() {
    return FS.readdir(PracticeFolder).filter((name) => name !== '.' && name !== '..' &&
      FS.isFile(FS.stat(PracticeFolder + '/' + name).mode));
  }

  // The name as it stands in the folder for a case-blind match, as the program looks names up.
  function nameInFolder(name) {
    return folderNames().find((entry) => entry.toLowerCase() === name.toLowerCase());
  }

  // Every bundled file that the folder lacks, in any case of its name; none is overwritten.
  function fillFromBundled() {
    for (const name of FS.readdir(BundledFolder)) {
      const path = BundledFolder + '/' + name;
      if (name === '.' || name === '..' || !FS.isFile(FS.stat(path).mode) || nameInFolder(name)) continue;
      FS.writeFile(PracticeFolder + '/' + name, FS.readFile(path));
    }
  }

  // A learner's own file: a new one under its own name, one there already
  // (in any case) rewritten under the spelling it has.
  function bringFile(name, bytes) {
    const target = nameInFolder(name) || name;
    FS.writeFile(PracticeFolder + '/' + target, bytes);
    return target;
  }

  function folderFile(name) {
    const found = nameInFolder(name);
    return found ? FS.readFile(PracticeFolder + '/' + found) : null;
  }

  // ---- sound ----

  class PageSound {
    constructor(context) {
      this.context = context;
      this.rate = context.sampleRate;
      this.mapping = null;
      this.lateEdges = 0;
      this.edges = 0;
      this.clockHz = 1996800;
      this.sine = false;
      this.oscillator = context.createOscillator();
      this.oscillator.frequency.value = 800;
      // The key as a signal of its own (0 or 1, the sine's ramps between),
      // multiplying the tone: what the learner hears starts and stops on
      // this signal's frames, and a tap can read them.
      this.envelope = context.createConstantSource();
      this.envelope.offset.value = 0;
      this.keyed = context.createGain();
      this.keyed.gain.value = 0;
      this.envelope.connect(this.keyed.gain);
      this.volume = context.createGain();
      this.volume.gain.value = Volume;
      this.oscillator.connect(this.keyed).connect(this.volume).connect(context.destination);
      this.oscillator.start();
      this.envelope.start();
      context.addEventListener('statechange', () => { this.mapping = null; });
    }

    configure(sine, clockHz, rampMs) {
      this.sine = sine;
      this.clockHz = clockHz;
      this.oscillator.type = sine ? 'sine' : 'square';
      const rampFrames = 2 * Math.round((rampMs || SineRampMs) / 2000 * this.rate);
      this.rise = new Float32Array(rampFrames + 1).map((_, i) => 0.5 - 0.5 * Math.cos(Math.PI * i / rampFrames));
      this.fall = this.rise.map((value) => 1 - value);
    }

    resume() {
      if (this.context.state !== 'running' && this.context.state !== 'closed') this.context.resume();
    }

    // The frame at which an event stamped at atNs is heard: once per
    // sending, the stamp is placed SoundAheadMs ahead of the render
    // position; every later stamp of the sending lands on the frame its
    // distance from that one gives, exact to the frame.
    frameOf(atNs) {
      if (!this.mapping) {
        const ahead = (atNs / 1e6 - performance.now() + SoundAheadMs) / 1000;
        this.mapping = { stampNs: atNs, frame: Math.round((this.context.currentTime + ahead) * this.rate) };
        // The lead from stamp to sound, as the context says when its frames are heard.
        const heard = this.context.getOutputTimestamp?.();
        if (heard?.performanceTime > 0) {
          this.leadMs = heard.performanceTime + (this.mapping.frame / this.rate - heard.contextTime) * 1000 - atNs / 1e6;
        }
      }
      return this.mapping.frame + Math.round((atNs - this.mapping.stampNs) * this.rate / 1e9);
    }

    event(kind, divisor, atNs) {
      this.maxBehindMs = Math.max(this.maxBehindMs || 0, performance.now() - atNs / 1e6);
      let frame = this.frameOf(atNs);
      const earliest = this.context.currentTime + 128 / this.rate;
      if ((frame - 0.5) / this.rate < earliest) {
        // Rendered already (the audio thread ran ahead after a stall, or the
        // page stood still): the rest of the sending moves on by as much and
        // the lead again, so one gap lengthens and every later edge keeps its
        // distance from this one.
        ++this.lateEdges;
        const shift = Math.ceil((earliest - (frame - 0.5) / this.rate + SoundAheadMs / 1000) * this.rate);
        this.mapping.frame += shift;
        frame += shift;
      }
      // At frame - 0.5: a step set at the frame's own time is taken by
      // Chromium for the next frame now and then.
      const time = (frame - 0.5) / this.rate;
      if (kind === 2) {
        this.oscillator.frequency.setValueAtTime(this.clockHz / (divisor || 65536), time);
        return;
      }
      ++this.edges;
      const level = kind === 1 ? 1 : 0;
      if (this.sine) {
        const curve = kind === 1 ? this.rise : this.fall;
        const frames = curve.length - 1;
        try {
          this.envelope.offset.setValueCurveAtTime(curve, Math.max(earliest, (frame - frames / 2) / this.rate),
                                                   frames / this.rate);
          return;
        } catch (error) {
          // Edges closer than a ramp: a step.
        }
      }
      this.envelope.offset.setValueAtTime(level, time);
    }

    newSending() { this.mapping = null; }

    silence() {
      const offset = this.envelope.offset;
      offset.cancelScheduledValues(0);
      offset.setValueAtTime(0, this.context.currentTime);
      this.mapping = null;
    }

    stats() {
      return { rate: this.rate, aheadMs: SoundAheadMs, lateLimitMs: SoundLateLimitMs,
               baseLatencyMs: (this.context.baseLatency || 0) * 1000,
               outputLatencyMs: (this.context.outputLatency || 0) * 1000,
               leadMs: this.leadMs, maxBehindMs: this.maxBehindMs, edges: this.edges, lateEdges: this.lateEdges, state: this.context.state };
    }
  }

  function soundOpen(sine, clockHz, rampMs) {
    if (!page.sound) return 'taprix: this browser has no Web Audio; taprix runs silent';
    page.sound.configure(sine, clockHz, rampMs);
    return null;
  }

  // ---- serial keying ----

  class PageSerial {
    constructor(port) {
      this.port = port;
      this.wanted = false;
      this.applied = null;
      this.busy = false;
      this.done = Promise.resolve();
      this.failed = false;
    }

    // The lines follow the last write: a change made while the port is busy
    // with the one before waits for it, so a stale "on" never follows an "off".
    set(asserted) {
      this.wanted = asserted;
      if (!this.busy) this.done = this.pump();
      return this.done;
    }

    async pump() {
      this.busy = true;
      try {
        while (this.applied !== this.wanted) {
          const value = this.wanted;
          await this.port.setSignals({ dataTerminalReady: value, requestToSend: value });
          this.applied = value;
        }
      } catch (error) {
        if (!this.failed) page.term.write('\r\ntaprix: the serial port stopped taking DTR and RTS: ' + error.message + '\r\n');
        this.failed = true;
      } finally {
        this.busy = false;
      }
    }

    // Lines at 0, then the port released; once, whoever asks first (the
    // program's close, the page's end).
    close() {
      if (!this.closing) {
        this.closing = this.set(false).then(() => this.port.close()).catch(() => {});
      }
      return this.closing;
    }
  }

  // At the start gesture (the browser shows its port dialog only on one).
  async function grantSerialPort() {
    if (!navigator.serial) {
      return 'taprix: keyer=serial cannot be used in this browser, which has no Web Serial ' +
             '(Chromium-based browsers have it)';
    }
    let port;
    try {
      port = await navigator.serial.requestPort();
    } catch (error) {
      return 'taprix: keyer=serial: no serial port was chosen';
    }
    try {
      await port.open({ baudRate: 9600 });
    } catch (error) {
      return 'taprix: cannot open the serial port: ' + error.message;
    }
    page.serial = new PageSerial(port);
    await page.serial.set(false);
    return null;
  }

  // ---- start and end ----

  function refuse(lines) {
    page.state = 'refused';
    page.releaseFolder?.();
    page.problems.push(...lines);
    page.term.reset();
    for (const line of lines) page.term.write(line + '\r\n');
    status('taprix は始まりませんでした (taprix did not start): ' + lines.join(' / '));
  }

  async function start() {
    page.state = 'starting';
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (AudioContextClass && page.settings.TAPRIX_AUDIO !== 'none') {
      page.sound = new PageSound(new AudioContextClass({ latencyHint: 'interactive' }));
      page.sound.resume();
    }
    page.folderHeld = await holdFolder();
    if (/^serial:/.test(page.settings.TAPRIX_KEYER || '')) {
      const problem = await grantSerialPort();
      if (problem) return refuse([problem]);
    }
    page.term.reset();
    page.state = 'running';
    status('');
    Module.callMain([]);
    // A setting the program refused: main returned at once, its line is on the screen.
    if (EXITSTATUS !== 0) {
      page.state = 'refused';
      page.serial?.close();
      page.releaseFolder?.();
      status('taprix は始まりませんでした (taprix did not start): ' + page.problems.join(' / '));
    }
  }

  // The practice folder is this tab's while the program runs: a second tab
  // of the page has the same folder (Web Locks; held until the end or the
  // tab closes). Where the browser has no Web Locks, nothing is refused.
  function holdFolder() {
    if (!navigator.locks) return Promise.resolve(true);
    return new Promise((resolve) => {
      navigator.locks.request('taprix-practice-folder', { ifAvailable: true }, (lock) => {
        resolve(lock !== null);
        if (lock) return new Promise((release) => { page.releaseFolder = release; });
        return undefined;
      });
    });
  }

  async function end() {
    page.state = 'ending';  // keys are passed over until the folder is stored
    page.sound?.silence();
    if (page.serial) await page.serial.close();
    await storeFolder();
    page.releaseFolder?.();
    showFolder();
    const words = 'taprix は終了しました。何かキーを押すと最初から始めます';
    page.term.write(`\r\n[${words}]`);
    status(`${words} (taprix has ended; press a key to start again)`);
    page.state = 'ended';
    if (page.sound) setTimeout(() => page.sound.context.suspend(), 200);
    return new Promise(() => {});  // the program is over: it is never resumed
  }

  // ---- the folder panel: bring files in, take them out ----

  function showFolder() {
    const list = document.getElementById('folder-files');
    if (!list || typeof FS === 'undefined') return;
    list.replaceChildren();
    for (const name of folderNames().sort()) {
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.textContent = name;
      link.href = '#';
      link.download = name;
      link.addEventListener('click', () => {
        link.href = URL.createObjectURL(new Blob([folderFile(name)], { type: 'application/octet-stream' }));
      });
      item.append(link, ` ${FS.stat(PracticeFolder + '/' + name).size} B`);
      list.append(item);
    }
  }

  // A folder dropped, or a file that cannot be read, is said and left out.
  async function bringFiles(files) {
    const names = [];
    const unread = [];
    for (const file of files) {
      try {
        names.push(bringFile(file.name, new Uint8Array(await file.arrayBuffer())));
      } catch (error) {
        unread.push(file.name);
      }
    }
    const stored = await storeFolder();
    showFolder();
    let words = '練習フォルダに入れました (brought into the practice folder): ' + (names.join(', ') || '-');
    if (unread.length) words += ' / 読めませんでした (could not be read): ' + unread.join(', ');
    if (!stored) words += ' / ブラウザーに保存できませんでした (the browser did not keep them)';
    status(words);
  }

  function setUpPanel() {
    const chooser = document.getElementById('folder-add');
    chooser?.addEventListener('change', () => bringFiles([...chooser.files]).then(() => { chooser.value = ''; }));
    document.getElementById('folder')?.addEventListener('toggle', showFolder);
    document.addEventListener('dragover', (event) => event.preventDefault());
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      if (event.dataTransfer?.files.length) bringFiles([...event.dataTransfer.files]);
    });
  }

  function setUpTerminal() {
    page.term = new Terminal({
      cols: 80, rows: 25, convertEol: true, cursorBlink: false, scrollback: 0,
      fontFamily: "'IPAGothic', 'Noto Sans Mono CJK JP', 'MS Gothic', 'Osaka-Mono', 'Source Han Code JP', monospace",
      fontSize: 16,
    });
    page.term.open(document.getElementById('terminal'));
    page.term.onData(onData);
    document.getElementById('terminal').addEventListener('mousedown', () => {
      if (page.state === 'ready') start();
    });
    page.term.focus();
  }

  async function ready() {
    FS.mkdir(PracticeFolder);
    FS.mount(IDBFS, {}, PracticeFolder);
    if (!await fsSync(true)) status('taprix: the browser keeps no practice folder here (IndexedDB refused)');
    fillFromBundled();
    FS.chdir(PracticeFolder);
    showFolder();
    const { settings, problems } = readSettings(location.search);
    page.settings = settings;
    if (problems.length) return refuse(problems);
    page.state = 'ready';
    page.term.write('\r\n\r\n    taprix\r\n\r\n    何かキーを押すかクリックすると始まります\r\n    (press a key or click to start)');
    status('何かキーを押すかクリックすると始まります (press a key or click to start)');
  }

  function boot() {
    setUpTerminal();
    setUpPanel();
    // A closed tab takes the sound with it; the serial lines are set to 0 on the way.
    window.addEventListener('pagehide', () => {
      page.sound?.silence();
      page.serial?.set(false);
    });
    if ('serviceWorker' in navigator && location.protocol !== 'file:') {
      navigator.serviceWorker.register('sw.js').catch(() => {});
    }
  }

  window.Module = {
    noInitialRun: true,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onRuntimeInitialized: () => { ready(); },
  };
  document.addEventListener('DOMContentLoaded', boot);

  return {
    // ---- the program's calls (src/platform/web/page.cpp) ----
    sleep: (ms) => new Promise((resolve) => {
      if (page.interrupted) return resolve();
      page.sleeper = resolve;
      const until = performance.now() + ms;
      setTimeout(() => {
        // How late the page woke the program: past the late limit, its
        // schedule starts afresh (the tests tell a busy machine by it).
        page.maxWakeLateMs = Math.max(page.maxWakeLateMs, performance.now() - until);
        if (page.sleeper === resolve) page.sleeper = null;
        resolve();
      }, ms);
    }),
    interrupted: () => page.interrupted,
    end,
    storeFolder,
    reportProblem: (line) => {
      line = pageWords(line);
      page.problems.push(line);
      page.term.write(line + '\r\n');
    },
    setting: (name) => page.settings[name],
    folderTaken: () => page.folderHeld,
    write: (bytes) => page.term.write(bytes),
    waitForKey: (timeoutMs) => new Promise((resolve) => {
      if (page.keys.length || page.interrupted) return resolve(true);
      page.keyWaiter = resolve;
      if (timeoutMs >= 0) setTimeout(() => { if (page.keyWaiter === resolve) wakeKeyWaiter(false); }, timeoutMs);
    }),
    keyWaiting: () => page.keys.length > 0 || page.interrupted,
    takeKey: () => page.keys.shift(),
    soundOpen,
    soundEvent: (kind, divisor, atNs) => page.sound?.event(kind, divisor, atNs),
    soundNewSending: () => page.sound?.newSending(),
    soundLateLimitNs: () => SoundLateLimitMs * 1e6,
    // Stamp to what the learner hears: the lead set ahead, then the context's own latencies.
    soundHeardDelayNs: () => (SoundAheadMs + (page.sound ? ((page.sound.context.baseLatency || 0) +
                              (page.sound.context.outputLatency || 0)) * 1000 : 0)) * 1e6,
    soundSilence: () => page.sound?.silence(),
    serialOpen: () => (page.serial ? null : 'taprix: keyer=serial: no serial port was granted'),
    serialSet: (asserted) => { page.serial?.set(asserted); },
    serialClose: () => { page.serial?.close(); },

    // ---- for the page's tests and its panel ----
    state: () => page.state,
    problems: () => page.problems.slice(),
    soundStats: () => page.sound && { ...page.sound.stats(), maxWakeLateMs: page.maxWakeLateMs },
    resetLateness: () => {
      page.maxWakeLateMs = 0;
      if (page.sound) page.sound.maxBehindMs = 0;
    },
    get sound() { return page.sound; },
    get terminal() { return page.term; },
    folderNames: () => folderNames(),
    folderFile,
    keysOfData,
    readSettings,
  };
})();
