// Serves the built page: node web/serve.mjs [--port N] [--root DIR] [--no-isolation]
// With the two headers of cross-origin isolation the page runs its engine on
// threads (Web Workers); --no-isolation leaves them out, and it runs on one.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
let port = 8600;
let root = path.join(here, '..', 'build-web', 'site');
let isolation = true;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--port' && i + 1 < args.length) port = Number(args[++i]);
  else if (a === '--root' && i + 1 < args.length) root = path.resolve(args[++i]);
  else if (a === '--no-isolation') isolation = false;
  else {
    console.error(`serve.mjs: unknown argument '${a}' (--port N, --root DIR, --no-isolation)`);
    process.exit(2);
  }
}
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`serve.mjs: --port: '${port}' is not a port number`);
  process.exit(2);
}
if (!fs.existsSync(path.join(root, 'index.html'))) {
  console.error(`serve.mjs: ${root} holds no index.html: build the page first (WEB_BUILD_ONLY=1 ./web.sh)`);
  process.exit(1);
}

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8',
  '.json': 'application/json', '.css': 'text/css; charset=utf-8',
};

const server = http.createServer((req, res) => {
  const headers = { 'Cache-Control': 'no-cache', 'Cross-Origin-Resource-Policy': 'same-origin' };
  if (isolation) {
    headers['Cross-Origin-Opener-Policy'] = 'same-origin';
    headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
  }
  let name;
  try {
    name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
  } catch {
    res.writeHead(400, headers).end('bad request\n');
    return;
  }
  if (name.endsWith('/')) name += 'index.html';
  // Only files under the root, however the path is spelled.
  const file = path.join(root, path.normalize(name));
  if (!file.startsWith(root + path.sep) || (req.method !== 'GET' && req.method !== 'HEAD')) {
    res.writeHead(404, headers).end('not found\n');
    return;
  }
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) {
      res.writeHead(404, headers).end('not found\n');
      return;
    }
    headers['Content-Type'] = types[path.extname(file)] || 'application/octet-stream';
    headers['Content-Length'] = st.size;
    res.writeHead(200, headers);
    if (req.method === 'HEAD') res.end();
    else fs.createReadStream(file).pipe(res);
  });
});
server.on('error', (e) => {
  console.error(`serve.mjs: cannot serve on port ${port}: ${e.message}`);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => console.log(`serving http://127.0.0.1:${server.address().port}/`));
for (const s of ['SIGINT', 'SIGTERM']) process.on(s, () => server.close(() => process.exit(0)));
