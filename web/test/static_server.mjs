// A static file server on the loopback address, for the page's tests: it
// serves the files of one folder and nothing else, and notes every request
// it gets. No dependencies.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
};

// Resolves with { origin, requests, close }: `requests` holds the whole URL
// of each request, in the order they came.
export function serve(root) {
  const requests = [];
  let origin = '';
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, origin);
    requests.push(url.href);
    const path = decodeURIComponent(url.pathname);
    const relative = normalize(path === '/' ? '/index.html' : path).replace(/^[/\\]+/, '');
    const file = join(root, relative);
    // Nothing outside the folder, nor anything hidden in it.
    if (request.method !== 'GET' || relative.startsWith('..') ||
        relative.split(sep).some((part) => part.startsWith('.'))) {
      response.writeHead(404).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': types[extname(file)] || 'application/octet-stream',
        'Content-Length': body.length,
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      origin = `http://127.0.0.1:${server.address().port}`;
      resolve({ origin, requests, close: () => new Promise((done) => server.close(done)) });
    });
  });
}
