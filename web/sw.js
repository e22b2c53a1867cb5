// The page's service worker: keeps a copy of the page's own files, so that
// after one visit the page opens and works with no network. Each request
// goes to the network first, so a page updated on its server is seen at
// once; the copy answers when the network does not.
'use strict';
const cacheName = 'kelpo-page';
const files = ['./', 'index.html', 'page.css', 'page.js', 'worker.js', 'kelpo.js', 'kelpo.wasm', 'fflate.js',
  'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      const copy = await cache.match(request, { ignoreSearch: true });
      if (copy) return copy;
      throw error;
    }
  })());
});
