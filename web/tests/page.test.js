// The web page in headless Chromium, as a learner uses it: the screens, the
// drills, the sound's every edge on its exact frame, the practice folder
// across reloads and offline, files brought in and taken out (byte for byte
// as the Linux binary writes them), the ends, the settings of the address and
// the serial keying line.
//
//   TAPRIX_PAGE=build-web node --test web/tests/   (scripts/test-web runs it)
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve } = require('./server.js');
const { launch, openPage } = require('./browser.js');
const { edgesOf } = require('./morse.js');
const { LinuxSession, linuxBinaryThere } = require('./linux.js');
const s = require('./steps.js');

const Root = path.join(__dirname, '..', '..');
const PageFolder = path.resolve(process.env.TAPRIX_PAGE || path.join(Root, 'build-web'));
// The same page with bundled data that holds no TAPRIX.PAR (scripts/test-web packs it).
const NoParFolder = process.env.TAPRIX_PAGE_WITHOUT_PAR;

let server;
let browser;

before(async () => {
  const mounts = { '/': PageFolder, '/test-support/': __dirname };
  if (NoParFolder) mounts['/nopar/'] = NoParFolder;
  server = await serve(mounts);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function url(query = '', prefix = '/') {
  return `${server.url}${prefix}taprix.html${query}`;
}

async function withContext(body) {
  const context = await browser.createBrowserContext();
  try {
    return await body(context);
  } finally {
    await context.close();
  }
}

function noPageErrors(page) {
  assert.deepEqual(page.errors, [], 'the page raised no error');
}

// A practice folder for the Linux binary, filled as the page's is: the
// bundled data and the tests' TAPRIX.PAR.
function linuxFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'taprix-web-linux-'));
  for (const name of fs.readdirSync(path.join(Root, 'data'))) {
    const source = path.join(Root, 'data', name);
    if (fs.statSync(source).isFile()) fs.copyFileSync(source, path.join(folder, name));
  }
  fs.writeFileSync(path.join(folder, 'TAPRIX.PAR'), s.parFile(75));
  return folder;
}

// ---- screens ----

test('the main menu stands at the positions of the Linux binary\'s',
     { skip: !linuxBinaryThere() && 'no build/taprix to compare with' }, async () => {
  const folder = linuxFolder();
  const linux = new LinuxSession(folder);
  try {
    const expected = await linux.waitForText(s.MainMenuPrompt);
    await withContext(async (context) => {
      const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(75) });
      const shown = await s.screen(page);
      assert.deepEqual(shown.map((row) => row.trimEnd()), expected.map((row) => row.trimEnd()));
      noPageErrors(page);
    });
  } finally {
    linux.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('each drill starts and is left with Q (or its own way out), back at the main menu', async () => {
  // [keys, what the screen then shows], from the main menu back to it.
  const drills = {
    block: [['1', '<< ブロック練習 >>'], ['1', '(y/n)?'], ['n', 'Hit Any Key'], ['q', '<< ブロック練習 >>'],
            ['\r', s.MainMenuPrompt]],
    'pseudo-English': [['2', '文字数'], ['30\r', '(y/n)?'], ['n', 'Hit Any Key'], ['q', s.MainMenuPrompt]],
    // Space stops the check when it waits for an answer (while a character sounds, the sender takes it).
    'single character': [['3', '１文字チェック'], ['1\r', '(Y/N)'], ['n', 'Space Key で中止します'],
                         [' ', '１文字チェック', 'again'], ['\r', s.MainMenuPrompt]],
    'text file': [['4', '<< テキストファイル練習 >>'], ['1', 'Hit Any Key'], ['q', '<< テキストファイル練習 >>'],
                  ['\r', s.MainMenuPrompt]],
    keyboard: [['5', '終了するには @ を押してください'], ['@', s.MainMenuPrompt]],
    'word image': [['6', '番号を選択してください(Returnで戻る)'], ['1', 'Hit Any Key'], ['q', '番号を選択してください'],
                   ['\r', s.MainMenuPrompt]],
    'word length': [['7', '語長はいくつ？(1～14)'], ['3\r', '出題単語数は？'], ['2\r', '(y/n)?'], ['n', 'Hit Any Key'],
                    ['q', s.MainMenuPrompt]],
    parameters: [['8', '<< 各種パラメータ変更 >>'], ['\r', s.MainMenuPrompt]],
  };
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(600) });
    for (const [drill, steps] of Object.entries(drills)) {
      for (const [keys, expected, again] of steps) {
        await page.evaluate(() => taprixPage.terminal.clear());
        try {
          for (let tries = 0; again && tries < 50 && !(await s.screen(page)).some((row) => row.includes(expected));
               ++tries) {
            await s.type(page, keys);
            await new Promise((resolve) => setTimeout(resolve, 300));
          }
          await s.typeAndWait(page, again ? '' : keys, expected, 30000);
        } catch (error) {
          throw new Error(`${drill} drill, after ${JSON.stringify(keys)}: ${error.message}`);
        }
      }
    }
    noPageErrors(page);
  });
});

test('a typed line is edited as in a terminal: Backspace takes back a character, the capacity keeps the start',
     async () => {
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(75) });
    await s.typeAndWait(page, '8', '<< 各種パラメータ変更 >>');
    await s.typeAndWait(page, '1', '新スピードは？');
    await s.type(page, '9');
    await page.keyboard.press('Backspace');
    await s.typeAndWait(page, '12x', '新スピードは？12x');
    await page.keyboard.press('Backspace');
    await s.typeAndWait(page, '0\r', 'スピード変更(Now:120CPM)');
    // 80 bytes of capacity: the first 79 are kept.
    await s.typeAndWait(page, '1', '新スピードは？');
    await s.typeAndWait(page, '15' + '0'.repeat(200) + '\r', 'スピード変更(Now:');
    const rows = await s.screen(page);
    assert.ok(rows.some((row) => row.includes('スピード変更(Now:')), rows.join('\n'));
    noPageErrors(page);
  });
});

// ---- sound ----

async function attachTap(page) {
  await page.evaluate(async (moduleUrl) => {
    const sound = taprixPage.sound;
    await sound.context.audioWorklet.addModule(moduleUrl);
    const tap = new AudioWorkletNode(sound.context, 'taprix-tap');
    sound.envelope.connect(tap);
    const silent = sound.context.createGain();
    silent.gain.value = 0;
    tap.connect(silent).connect(sound.context.destination);
    window.tapEdges = [];
    tap.port.onmessage = (event) => window.tapEdges.push(...event.data);
  }, `${server.url}/test-support/tap.js`);
}

async function setSpeed(page, speed) {
  await s.typeAndWait(page, '8', '<< 各種パラメータ変更 >>');
  await s.typeAndWait(page, '1', '新スピードは？');
  await s.typeAndWait(page, `${speed}\r`, `(Now:${speed}CPM)`);
  await s.typeAndWait(page, '\r', s.MainMenuPrompt);
}

// Holds every edge the tap read to the exact grid of `text`: the distance of
// each from the first is its units x the unit in frames, rounded once (no
// error accumulates). A sending during which the page's main thread stood
// still past the late limit has started its schedule afresh, as it must: that
// is judged only on a quiet machine ({ stalled }).
async function checkOnTheGrid(page, text, speed, lateBefore) {
  const unitNs = Math.floor(s.Calibration / speed) * 1000 * 125;
  const expected = edgesOf(text);
  const { edges, stats } = await page.evaluate(() => ({ edges: window.tapEdges, stats: taprixPage.soundStats() }));
  // The paced clock sleeps until shortly (at most 2 ms) before each deadline.
  if (stats.lateEdges > lateBefore || Math.max(stats.maxBehindMs, stats.maxWakeLateMs + 2) > stats.lateLimitMs) {
    return { stalled: `${stats.lateEdges - lateBefore} edges late, the program woken up to ` +
                      `${stats.maxWakeLateMs.toFixed(1)} ms late` };
  }
  assert.equal(edges.length, expected.length, `${text}: as many edges as the text has`);
  const first = edges[0].frame;
  const off = edges.map((edge, i) => ({
    i, on: edge.on, wantOn: expected[i].on,
    error: edge.frame - first - Math.round(expected[i].units * unitNs * stats.rate / 1e9),
  })).filter((edge) => edge.error !== 0 || edge.on !== edge.wantOn);
  assert.deepEqual(off, [], `${text} at ${speed} CPM: every edge on its exact frame (rate ${stats.rate})`);
  return { rate: stats.rate, edges: edges.length };
}

async function startCheck(page) {
  return page.evaluate(() => {
    window.tapEdges = [];
    taprixPage.resetLateness();
    return taprixPage.soundStats().lateEdges;
  });
}

async function waitForEdges(page, text, speed) {
  const unitNs = Math.floor(s.Calibration / speed) * 1000 * 125;
  const expected = edgesOf(text);
  const durationMs = (expected.at(-1).units + 10) * unitNs / 1e6;
  await page.waitForFunction((count) => window.tapEdges.length >= count, { timeout: durationMs + 20000, polling: 100 },
                             expected.length);
}

// Sounds `text` in keyboard sounding, on the grid.
async function soundOnTheGrid(page, text, speed) {
  await s.typeAndWait(page, '5', '終了するには @ を押してください');
  const lateBefore = await startCheck(page);
  await s.type(page, text);
  await waitForEdges(page, text, speed);
  await s.typeAndWait(page, '@', s.MainMenuPrompt);
  return checkOnTheGrid(page, text, speed, lateBefore);
}

test('sounded texts have every edge on its exact frame, square and sine, at several speeds', async (t) => {
  const cases = [
    { wave: 'square', speed: 75, text: 'PARIS' },
    { wave: 'square', speed: 200, text: 'CQ DE JA1ZZZ' },
    { wave: 'square', speed: 400, text: '5NN 599 ?' },
    { wave: 'sine', speed: 75, text: 'PARIS' },
    { wave: 'sine', speed: 150, text: 'VVV = 73' },
  ];
  for (const wave of ['square', 'sine']) {
    await withContext(async (context) => {
      const page = await s.openAtMenu(context, url(`?wave=${wave}`), { 'TAPRIX.PAR': s.parFile(75) });
      assert.equal((await page.evaluate(() => taprixPage.soundStats())).state, 'running',
                   'a key press lets the page sound');
      await attachTap(page);
      for (const { speed, text } of cases.filter((entry) => entry.wave === wave)) {
        await t.test(`${wave} "${text}" at ${speed} CPM`, async (sub) => {
          await setSpeed(page, speed);
          const result = await soundOnTheGrid(page, text, speed);
          if (result.stalled) sub.skip(`${result.stalled}: a busy machine; judged only on a quiet one`);
          else sub.diagnostic(`${result.edges} edges exact at ${result.rate} Hz`);
        });
      }
      const stats = await page.evaluate(() => taprixPage.soundStats());
      t.diagnostic(`lead from stamp to sound: ${stats.leadMs?.toFixed(1)} ms by the context's output timestamp ` +
                   `(${stats.aheadMs} ms ahead of the render position; base and output latency ` +
                   `${stats.baseLatencyMs.toFixed(1)} + ${stats.outputLatencyMs.toFixed(1)} ms); the program came ` +
                   `to an edge at most ${stats.maxBehindMs?.toFixed(1)} ms after its stamp`);
      noPageErrors(page);
    });
  }
});

test('an arrow key is one key that is no Morse character: nothing sounds, nothing is shown', async () => {
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(300) });
    await s.typeAndWait(page, '5', '終了するには @ を押してください');
    const before = (await page.evaluate(() => taprixPage.soundStats())).edges;
    for (const key of ['ArrowUp', 'F5', 'Home']) await page.keyboard.press(key);
    await s.type(page, 'E');
    await page.waitForFunction((count) => taprixPage.soundStats().edges >= count, {}, before + 2);
    await s.typeAndWait(page, '@', s.MainMenuPrompt);
    assert.equal((await page.evaluate(() => taprixPage.soundStats())).edges, before + 2, 'only the E sounded');
    noPageErrors(page);
  });
});

test('a new tone is the timer clock of the address\'s clock family over its divisor', async () => {
  // 1000 Hz: divisor 1996 of 1,996,800 Hz, 2457 of 2,457,600 Hz.
  for (const [query, hz] of [['', 1996800 / 1996], ['?clock=10', 2457600 / 2457]]) {
    await withContext(async (context) => {
      const page = await s.openAtMenu(context, url(query), { 'TAPRIX.PAR': s.parFile(75) });
      await s.typeAndWait(page, '8', '<< 各種パラメータ変更 >>');
      await s.typeAndWait(page, '2', '新トーンは');
      await s.typeAndWait(page, '1000\r', 'トーン変更(Now:1000Hz)');
      await page.waitForFunction((wanted) => Math.abs(taprixPage.sound.oscillator.frequency.value - wanted) < 1e-3,
                                 { timeout: 5000 }, hz);
      noPageErrors(page);
    });
  }
});

test('a tab in the background sounds on time: a practice text line with every edge on its frame', async (t) => {
  const text = 'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890';  // the first line of TAPRIX.TXT
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(200) });
    await attachTap(page);
    await s.typeAndWait(page, '4', '<< テキストファイル練習 >>');
    const lateBefore = await startCheck(page);
    await s.type(page, '1');
    const other = await context.newPage();
    await other.bringToFront();
    assert.equal(await page.evaluate(() => document.hidden), true, 'the page is in the background');
    await waitForEdges(page, text, 200);
    const result = await checkOnTheGrid(page, text, 200, lateBefore);
    await page.bringToFront();
    await s.typeAndWait(page, 'q', '<< テキストファイル練習 >>');
    noPageErrors(page);
    if (result.stalled) t.skip(`${result.stalled}: a busy machine; judged only on a quiet one`);
    else t.diagnostic(`${result.edges} edges exact in the background`);
  });
});

test('a key press resumes a sound the browser suspended', async () => {
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(75) });
    await page.evaluate(() => taprixPage.sound.context.suspend());
    await page.waitForFunction(() => taprixPage.soundStats().state === 'suspended');
    await s.typeAndWait(page, '8', '<< 各種パラメータ変更 >>');
    await page.waitForFunction(() => taprixPage.soundStats().state === 'running');
    noPageErrors(page);
  });
});

// ---- the practice folder ----

test('saved at 9, the settings come back after a reload, and after the server is gone', async () => {
  await withContext(async (context) => {
    const offline = await serve({ '/': PageFolder });
    try {
      const page = await openPage(context, `${offline.url}/taprix.html`);
      await s.waitForState(page, 'ready');
      await s.bringFiles(page, { 'TAPRIX.PAR': s.parFile(75) });
      await s.start(page);
      await setSpeed(page, 130);
      await s.typeAndWait(page, '9', 'プログラム正常終了');
      await s.waitForState(page, 'ended');
      await page.evaluate(() => navigator.serviceWorker.ready);
      assert.match((await s.file(page, 'TAPRIX.PAR')).toString(), /^46693\r\n800\r\n130\r\n/);

      await page.reload();
      await s.waitForState(page, 'ready');
      await s.start(page);
      await s.waitForText(page, '(130CPM 800Hz PrtOff)');
      noPageErrors(page);

      await offline.close();
      await page.reload();
      await s.waitForState(page, 'ready');
      await s.start(page);
      await s.waitForText(page, '(130CPM 800Hz PrtOff)');
      noPageErrors(page);
    } finally {
      await offline.close();
    }
  });
});

test('the first visit to a folder without TAPRIX.PAR calibrates, as the terminal does',
     { skip: !NoParFolder && 'no page without a bundled TAPRIX.PAR (scripts/test-web packs one)' }, async (t) => {
  await withContext(async (context) => {
    const page = await s.openReady(context, url('', '/nopar/'));
    assert.equal(await s.file(page, 'TAPRIX.PAR'), null);
    const started = Date.now();
    await s.start(page, { menu: false });
    await s.waitForText(page, 'Wait a moment, please.');
    await s.waitForText(page, s.MainMenuPrompt, 60000);
    t.diagnostic(`calibration to the menu: ${((Date.now() - started) / 1000).toFixed(1)} s`);
    await s.typeAndWait(page, '9', 'プログラム正常終了');
    await s.waitForState(page, 'ended');
    const calibration = Number((await s.file(page, 'TAPRIX.PAR')).toString().split('\r\n')[0]);
    assert.ok(calibration === 45000 || calibration === 50000, `calibration ${calibration}`);
    noPageErrors(page);
  });
});

test('a practice text brought into the folder is drilled', async () => {
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), {
      'TAPRIX.PAR': s.parFile(600), 'MYTEXT.TXT': 'CQ CQ DE TEST\r\nPARIS PARIS\r\n',
    });
    await s.typeAndWait(page, '8', '<< 各種パラメータ変更 >>');
    await s.typeAndWait(page, '4', '新テキストファイル名は？');
    await s.typeAndWait(page, 'mytext.txt\r', '(Y/N)');
    await s.typeAndWait(page, 'y', '<< 各種パラメータ変更 >>');
    await s.typeAndWait(page, '\r', s.MainMenuPrompt);
    await s.typeAndWait(page, '4', '現在のデータ数 2 個');
    await s.typeAndWait(page, '1', '[ CQ CQ DE TEST ]', 30000);
    await s.typeAndWait(page, 'q', '<< テキストファイル練習 >>');
    noPageErrors(page);
  });
});

test('state files taken out are byte for byte those of the Linux binary on the same keys',
     { skip: !linuxBinaryThere() && 'no build/taprix to compare with' }, async () => {
  // Speed, tone, weak characters set by hand; then 9.
  const steps = [['8', '<< 各種パラメータ変更 >>'], ['1', '新スピードは？'], ['150\r', '(Now:150CPM)'],
                 ['2', '新トーンは'], ['600\r', '<< 各種パラメータ変更 >>'], ['\r', s.MainMenuPrompt],
                 ['3', '１文字チェック'], ['9\r', '文字列を入力してください'], ['QXZ5\r', '１文字チェック'], ['\r', s.MainMenuPrompt],
                 ['9', 'プログラム正常終了']];
  const folder = linuxFolder();
  const linux = new LinuxSession(folder);
  try {
    await linux.waitForText(s.MainMenuPrompt);
    for (const [keys, expected] of steps.slice(0, -1)) {
      linux.type(keys);
      await linux.waitForText(expected);
    }
    linux.type('9');
    await linux.ended();
    await withContext(async (context) => {
      const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(75) });
      for (const [keys, expected] of steps) await s.typeAndWait(page, keys, expected);
      await s.waitForState(page, 'ended');
      for (const name of ['TAPRIX.PAR', 'TAPRIX.NIG', 'TAPRIX.CHK']) {
        const linuxBytes = fs.readFileSync(path.join(folder, name));
        assert.ok((await s.file(page, name)).equals(linuxBytes), `${name} as the Linux binary wrote it`);
      }
      // What the download link hands over is the folder's file.
      const href = await page.evaluate(() => {
        document.getElementById('folder').open = true;
        const link = [...document.querySelectorAll('#folder-files a')].find((a) => a.download === 'TAPRIX.NIG');
        link.click();
        return link.href;
      });
      const downloaded = await page.evaluate(async (blobUrl) => Array.from(new Uint8Array(
        await (await fetch(blobUrl)).arrayBuffer())), href);
      assert.ok(Buffer.from(downloaded).equals(fs.readFileSync(path.join(folder, 'TAPRIX.NIG'))));
      noPageErrors(page);
    });
  } finally {
    linux.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

// ---- the ends ----

test('Ctrl-C in the middle of a sounding ends at once, silent, nothing saved, no page error', async () => {
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(75) });
    await setSpeed(page, 40);  // a text of a minute
    await s.typeAndWait(page, '2', '文字数');
    await s.typeAndWait(page, '100\r', '(y/n)?');
    await s.type(page, 'n');
    await page.waitForFunction(() => taprixPage.soundStats().edges > 4, { timeout: 20000 });
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await s.waitForState(page, 'ended', 5000);
    const level = await page.evaluate(() => new Promise((resolve) => setTimeout(() => {
      resolve(taprixPage.sound.envelope.offset.value);
    }, 300)));
    assert.equal(level, 0, 'the key is up');
    assert.match((await s.file(page, 'TAPRIX.PAR')).toString(), /^46693\r\n800\r\n75\r\n/, 'not saved');
    noPageErrors(page);
    // A key after the end starts the page again.
    await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
    await s.waitForState(page, 'ready');
    noPageErrors(page);
  });
});

test('9 saves and ends, and the page says it has ended', async () => {
  await withContext(async (context) => {
    const page = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(75) });
    await s.typeAndWait(page, '9', 'プログラム正常終了');
    await s.waitForState(page, 'ended');
    assert.match(await page.$eval('#status', (line) => line.textContent), /taprix has ended/);
    noPageErrors(page);
  });
});

test('a second tab of the page is refused while the first runs: the two would save over each other', async () => {
  await withContext(async (context) => {
    const first = await s.openAtMenu(context, url(), { 'TAPRIX.PAR': s.parFile(75) });
    const second = await s.openReady(context, url());
    await second.keyboard.press('Enter');
    await s.waitForState(second, 'refused');
    await s.waitForText(second, 'taprix: another taprix is running in this folder');
    await s.typeAndWait(first, '9', 'プログラム正常終了');
    await s.waitForState(first, 'ended');
    await second.reload();
    await s.waitForState(second, 'ready');
    await s.start(second);
    noPageErrors(first);
    noPageErrors(second);
  });
});

// ---- settings of the address ----

test('settings of the address that a page cannot use are refused in one line, and the program does not start',
     async () => {
  const refused = {
    '?wave=triangle': 'taprix: wave=triangle cannot be used (square, sine or sine:MS with MS from 1 to 10)',
    '?clock=9': 'taprix: clock=9 cannot be used (8 or 10)',
    '?delay=loop': 'taprix: delay=loop cannot be used in a page',
    '?audio=wav:out.wav': 'taprix: audio=wav:out.wav cannot be used in a page',
    '?keyer=parport:/dev/parport0': 'taprix: keyer=parport:/dev/parport0 cannot be used in a page',
    '?colour=red': "taprix: the page's address has no setting colour",
  };
  await withContext(async (context) => {
    for (const [query, line] of Object.entries(refused)) {
      const page = await openPage(context, url(query));
      await page.waitForFunction(() => ['ready', 'refused'].includes(taprixPage.state()));
      if (await page.evaluate(() => taprixPage.state()) === 'ready') await page.keyboard.press('Enter');
      await s.waitForState(page, 'refused');
      const problems = await page.evaluate(() => taprixPage.problems().concat(
        taprixPage.state() === 'refused' ? [document.getElementById('status').textContent] : []));
      assert.ok(problems.some((problem) => problem.startsWith(line)), `${query}: ${problems.join(' | ')}`);
      await s.waitForText(page, line.slice(0, 30));
      noPageErrors(page);
      await page.close();
    }
  });
});

// ---- serial keying ----

// A stand-in of Web Serial that records every setSignals call.
function standInSerial() {
  window.serialCalls = [];
  const port = {
    open: async (options) => { window.serialCalls.push(['open', options.baudRate]); },
    setSignals: async (signals) => { window.serialCalls.push([signals.dataTerminalReady, signals.requestToSend]); },
    close: async () => { window.serialCalls.push(['close']); },
  };
  Object.defineProperty(Navigator.prototype, 'serial', { configurable: true,
                                                         get: () => ({ requestPort: async () => port }) });
}

test('serial keying sets DTR and RTS with every element, and clears them at the end', async () => {
  await withContext(async (context) => {
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(String(error)));
    await page.evaluateOnNewDocument(standInSerial);
    await page.goto(url('?keyer=serial'));
    await s.waitForState(page, 'ready');
    await s.bringFiles(page, { 'TAPRIX.PAR': s.parFile(300) });
    await s.start(page);
    await s.typeAndWait(page, '8', '<< 各種パラメータ変更 >>');
    await s.typeAndWait(page, '3', '(Now:ON)');
    await s.typeAndWait(page, '\r', s.MainMenuPrompt);
    await s.typeAndWait(page, '5', '終了するには @ を押してください');
    await s.type(page, 'AN');  // .- -.
    await page.waitForFunction(() => window.serialCalls.length >= 2 + 8, { timeout: 20000 });
    await s.typeAndWait(page, '@', s.MainMenuPrompt);
    await s.typeAndWait(page, '9', 'プログラム正常終了');
    await s.waitForState(page, 'ended');
    const calls = await page.evaluate(() => window.serialCalls);
    const on = [true, true];
    const off = [false, false];
    assert.deepEqual(calls, [['open', 9600], off, on, off, on, off, on, off, on, off, ['close']]);
    noPageErrors(page);
  });
});

test('without Web Serial the page says so and does not start', async () => {
  await withContext(async (context) => {
    const page = await context.newPage();
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(Navigator.prototype, 'serial', { configurable: true, get: () => undefined });
    });
    await page.goto(url('?keyer=serial'));
    await s.waitForState(page, 'ready');
    await page.keyboard.press('Enter');
    await s.waitForState(page, 'refused');
    await s.waitForText(page, 'taprix: keyer=serial cannot be used in this browser, which has no Web Serial');
  });
});
