// The page's service worker: every file of the page is cached at the first
// visit, and served from the cache from then on, so the page works without a
// network. scripts/build-web writes the file list and the version (a digest
// of the files), so that a new build replaces the cache whole.
'use strict';
const VERSION = '@VERSION@';
const FILES = [@FILES@];
const CACHE = 'taprix-' + VERSION;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('taprix-') && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The page's address carries its settings (?wave=sine): the cached page serves them all.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(event.request, { ignoreSearch: true }))
    .then((found) => found || fetch(event.request)));
});
