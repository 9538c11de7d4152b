// Offline once loaded: every file of the page's own folder is kept as it was
// last fetched, and served from there when the network is gone. Nothing else
// is ever fetched.
const CACHE = 'quavermill';
const FILES = ['./', 'index.html', 'page.js', 'worklet.js', 'quavermill.js', 'quavermill.worker.js', 'quavermill.wasm', 'DEMO.MOD'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  const folder = new URL('./', self.location.href).href;
  if (e.request.method !== 'GET' || !url.href.startsWith(folder)) return;
  e.respondWith(
    fetch(e.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE).then((c) => c.put(e.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(e.request, { ignoreSearch: true }).then((hit) => hit || Response.error())),
  );
});
