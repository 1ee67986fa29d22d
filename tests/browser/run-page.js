// Serves upload.html on 127.0.0.1, opens it in headless Chromium and waits
// until the page reports the end of its upload. Prints one JSON line with
// the outcome; exits 0 only when the page saw post_complete.
//
// node run-page.js --ws PORT --url UPLOAD_URL --file PATH [--folder PATH]
//                  [--block BYTES] [--screenshot PNG] [--timeout MS]
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

function parseArgs(argv) {
  const args = { timeout: 20000, chromium: '/usr/bin/chromium' };
  for (let i = 0; i + 1 < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const key of ['ws', 'url', 'file']) {
    if (!args[key]) throw new Error('missing --' + key);
  }
  return args;
}

function servePage() {
  const page = fs.readFileSync(path.join(__dirname, 'upload.html'));
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/upload.html')) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const server = await servePage();
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvrl-chromium-'));
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  let context;
  const result = { state: 'not started' };
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: args.chromium,
      headless: true,
      // Without the sandbox Playwright adds --no-sandbox itself; only root needs that.
      chromiumSandbox: !isRoot,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
      viewport: { width: 900, height: 640 },
    });
    const page = context.pages()[0] || (await context.newPage());
    const query = new URLSearchParams({ ws: args.ws, url: args.url, file: args.file });
    if (args.block) query.set('block', args.block);
    if (args.folder) query.set('folder', args.folder);
    await page.goto('http://127.0.0.1:' + server.address().port + '/upload.html?' + query.toString());

    const deadline = Date.now() + Number(args.timeout);
    let shot = false;
    for (;;) {
      const view = await page.evaluate(() => ({
        state: document.body.dataset.state || '',
        bar: document.getElementById('bar').value,
      }));
      result.state = view.state;
      // One picture while the bar is part-way, so a reader can see the progress.
      if (args.screenshot && !shot && view.bar > 0 && view.bar < 100) {
        await page.screenshot({ path: args.screenshot });
        shot = true;
      }
      if (view.state === 'complete' || view.state.startsWith('error') || view.state === 'closed' ||
          view.state === 'socket error') break;
      if (Date.now() > deadline) {
        result.state = 'timeout (' + view.state + ')';
        break;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    if (args.screenshot && !shot) await page.screenshot({ path: args.screenshot });
    const events = await page.evaluate(() => window.pageEvents.map((e) => e.name));
    result.id = await page.evaluate(() => window.uploadId || '');
    result.folderId = await page.evaluate(() => window.folderId || '');
    result.folderFiles = await page.evaluate(() => document.getElementById('folderFiles').textContent);
    result.folderProgress = await page.evaluate(
      () => window.pageEvents.filter((e) => e.name === 'post_process' && e.id === window.folderId).length);
    result.events = events;
  } finally {
    if (context) await context.close();
    server.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(result.state === 'complete' ? 0 : 1);
}

main().catch((err) => {
  process.stdout.write(JSON.stringify({ state: 'failed', error: String(err && err.stack || err) }) + '\n');
  process.exit(2);
});
