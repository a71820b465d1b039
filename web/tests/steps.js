// Steps the page's tests share: a page opened in a fresh browser context,
// files brought into its practice folder, the program started with a key
// press (the gesture that lets the page sound), keys typed, the screen read.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage, screen, waitForText } = require('./browser.js');

const MainMenuPrompt = '番号を選んでください';
// The bundled calibration, so that a test starts at once at a known unit.
const Calibration = 46693;

function parFile(speed, { calibration = Calibration, tone = 800, textFile = 'TAPRIX.TXT' } = {}) {
  return [calibration, tone, speed, 5, 5, 0, 1, textFile].map((value) => `${value}\r\n`).join('');
}

// Files written into a fresh folder of the machine's, for the file chooser.
function folderOf(files) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'taprix-web-files-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
  return folder;
}

async function bringFiles(page, files) {
  const folder = folderOf(files);
  const chooser = await page.$('#folder-add');
  await chooser.uploadFile(...Object.keys(files).map((name) => path.join(folder, name)));
  await page.waitForFunction((names) => names.every((name) => taprixPage.folderNames().includes(name)),
                             {}, Object.keys(files));
  fs.rmSync(folder, { recursive: true, force: true });
}

async function waitForState(page, state, timeoutMs = 30000) {
  await page.waitForFunction((wanted) => typeof taprixPage !== 'undefined' && taprixPage.state() === wanted,
                             { timeout: timeoutMs }, state);
}

// The page at its start prompt, with `files` in its folder.
async function openReady(context, url, files = {}) {
  const page = await openPage(context, url);
  await waitForState(page, 'ready');
  if (Object.keys(files).length) await bringFiles(page, files);
  return page;
}

// Started with a key press, at the main menu.
async function start(page, { menu = true } = {}) {
  await page.keyboard.press('Enter');
  await waitForState(page, 'running');
  if (menu) await waitForText(page, MainMenuPrompt, 60000);
}

async function openAtMenu(context, url, files) {
  const page = await openReady(context, url, files);
  await start(page);
  return page;
}

// Types keys as xterm.js would hand them over (Return as CR).
async function type(page, text) {
  for (const character of text) {
    if (character === '\r') await page.keyboard.press('Enter');
    else await page.keyboard.sendCharacter(character);
  }
}

async function typeAndWait(page, text, expected, timeoutMs) {
  await type(page, text);
  return waitForText(page, expected, timeoutMs);
}

function file(page, name) {
  return page.evaluate((wanted) => {
    const bytes = taprixPage.folderFile(wanted);
    return bytes ? Array.from(bytes) : null;
  }, name).then((bytes) => (bytes ? Buffer.from(bytes) : null));
}

module.exports = { MainMenuPrompt, Calibration, parFile, bringFiles, waitForState, openReady, start, openAtMenu,
                   type, typeAndWait, file, screen, waitForText };
