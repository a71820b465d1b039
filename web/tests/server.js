// A static file server on the loopback interface for the page's tests: the
// folder of the page, and other folders mounted under a path of their own
// (a page with other bundled data). Stops with close().
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const Types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
                '.css': 'text/css', '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json',
                '.data': 'application/octet-stream' };

// mounts: { '/': folder, '/nopar/': folder, ... }, the longest prefix first;
// a file missing under a mount is looked for in the page's own folder.
function serve(mounts) {
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const prefix = prefixes.find((p) => url.pathname.startsWith(p));
    const relative = decodeURIComponent(url.pathname.slice(prefix.length)) || 'taprix.html';
    const candidates = [path.join(mounts[prefix], relative), path.join(mounts['/'], relative)];
    const file = candidates.find((candidate) => !relative.includes('..') && fs.existsSync(candidate) &&
                                                fs.statSync(candidate).isFile());
    if (!file) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, { 'Content-Type': Types[path.extname(file)] || 'application/octet-stream',
                              'Cache-Control': 'no-cache' });
    fs.createReadStream(file).pipe(response);
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({
      url: `http://127.0.0.1:${server.address().port}`,
      close: () => new Promise((done) => { for (const socket of sockets) socket.destroy(); server.close(done); }),
    });
  }));
}

module.exports = { serve };
