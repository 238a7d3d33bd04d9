// The update flow in the real window against the local HTTPS server (tests/https_server), reached
// at the product's own update address through the app's automation-only test flags: a newer
// version is offered at start-up, the download shows its progress, and the installer, a Windows
// program without a signature, is refused with the reason and its path.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { startApp, stop } from '../harness.mjs';
import { DIALOG, STARTED, answerDialog, eventually } from '../steps.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const HOST = process.env.COLLECTOR_UPDATE_HOST ?? 'update.ravelkit.com';
const CHUNK = 32 * 1024;
const CHUNKS = 16;

// A PE32 image a signing tool would accept, unsigned, padded to CHUNKS chunks.
function unsignedInstaller() {
  const image = Buffer.alloc(CHUNK * CHUNKS);
  image.write('MZ', 0, 'latin1');
  image.writeUInt32LE(64, 0x3c);
  image.write('PE\0\0', 64, 'latin1');
  const fileHeader = 68;
  image.writeUInt16LE(0x14c, fileHeader);
  image.writeUInt16LE(1, fileHeader + 2);
  image.writeUInt16LE(224, fileHeader + 16);
  image.writeUInt16LE(0x0102, fileHeader + 18);
  const optional = fileHeader + 20;
  image.writeUInt16LE(0x10b, optional);
  image.writeUInt32LE(0x1000, optional + 16);
  image.writeUInt32LE(0x400000, optional + 28);
  image.writeUInt32LE(0x1000, optional + 32);
  image.writeUInt32LE(0x200, optional + 36);
  image.writeUInt16LE(4, optional + 40);
  image.writeUInt32LE(0x2000, optional + 56);
  image.writeUInt32LE(0x200, optional + 60);
  image.writeUInt16LE(2, optional + 68);
  image.writeUInt32LE(16, optional + 92);
  const section = optional + 224;
  image.write('.text', section, 'latin1');
  image.writeUInt32LE(0x200, section + 8);
  image.writeUInt32LE(0x1000, section + 12);
  image.writeUInt32LE(0x200, section + 16);
  image.writeUInt32LE(0x200, section + 20);
  image.writeUInt32LE(0x60000020, section + 36);
  image[0x200] = 0xc3;
  return image;
}

let server;
let serverDir;
let port;
before(async () => {
  serverDir = await mkdtemp(join(tmpdir(), 'collector-e2e-https-'));
  const routes = {
    '/v1/update/config': { body: JSON.stringify({ version: '9.0.0', notesEn: 'Sturdier counting.', downloadUrl: `https://${HOST}/dl/setup.exe` }) },
    '/dl/setup.exe': { body_b64: unsignedInstaller().toString('base64'), chunk_size: CHUNK, delay_ms: 100 },
  };
  await writeFile(join(serverDir, 'routes.json.tmp'), JSON.stringify(routes));
  await rename(join(serverDir, 'routes.json.tmp'), join(serverDir, 'routes.json'));
  server = spawn('/usr/bin/python3', [join(repo, 'tests/https_server/server.py'), serverDir, HOST], { stdio: 'ignore' });
  const ports = join(serverDir, 'ports.json');
  await eventually(() => existsSync(ports), 'the test server', 120_000);
  port = JSON.parse(await readFile(ports, 'utf8')).trusted;
});
after(async () => {
  await stop(server);
  if (serverDir) await rm(serverDir, { recursive: true, force: true });
});

test('a newer version is offered, downloads with progress, and the unsigned installer is refused', async () => {
  const app = await startApp({
    args: [`--https-ca-file=${join(serverDir, 'test-root.pem')}`, `--https-connect-to=${HOST}:443:127.0.0.1:${port}`],
  });
  try {
    await app.waitFor(STARTED, 60_000);
    // The start-up check asks the server and offers the version it names.
    await app.waitFor(`${DIALOG}?.textContent.includes('A new version 9.0.0 is available (you have 0.1.5).')`, 120_000);
    assert.ok((await app.execute(`return ${DIALOG}.textContent;`)).includes('Sturdier counting.'));
    await app.screenshot('update-offer.png');

    // Every width the progress bar takes while the installer comes in.
    await app.execute(`
      window.__progress = [];
      const seen = () => {
        const bar = document.querySelector('[data-testid="update-download-bar"] [role="progressbar"]');
        const now = bar?.getAttribute('aria-valuenow');
        if (now !== undefined && now !== null && window.__progress.at(-1) !== Number(now)) window.__progress.push(Number(now));
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true });`);
    await app.execute(`[...${DIALOG}.querySelectorAll('button')].find((b) => b.textContent === 'Download').click();`);
    await app.waitFor(`${DIALOG}?.textContent.includes('Download complete. Open the installer now?')`, 180_000);
    const progress = await app.execute('return window.__progress;');
    // The bar goes once the download has ended; what it showed before grew step by step.
    assert.ok(progress.filter((p) => p > 0 && p < 100).length >= 2, `progress shown: ${JSON.stringify(progress)}`);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress only grows');
    assert.equal(await app.execute(`return !!document.querySelector('[data-testid="update-download-bar"]');`), false);

    const installer = join(app.stateDir, 'setup.exe');
    assert.deepEqual(await readFile(installer), unsignedInstaller());
    await app.execute(`[...${DIALOG}.querySelectorAll('button')].find((b) => b.textContent === 'Install').click();`);
    const refusal = await answerDialog(
      app,
      `Could not open the installer: installer signature check failed for ${installer}: no valid signature that chains to a trusted root`,
      120_000,
    );
    console.log(refusal);
    // The app is still there and answers.
    assert.deepEqual(await app.invoke('get_log_enabled'), { ok: true, value: true });
    assert.deepEqual(await app.windowTitles().then((t) => t.includes('Pelmora Counter Collector v0.1.5')), true);
  } finally {
    await app.close();
  }
});
