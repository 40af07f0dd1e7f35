// The official browser client (livekit-client from npm) in headless Chromium, as a new user
// would use it: a page that joins with the default connect options and reports what it saw.
// Chromium is driven over its DevTools protocol; its background services are off, so it only
// talks to the loopback.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const CLIENT = fileURLToPath(new URL('../node_modules/livekit-client/dist/livekit-client.esm.mjs', import.meta.url));

// The page: joins, publishes the fake camera and microphone, and leaves its report in window.rapport.
function page(url, jeton, attendus, resterMs) {
  return `<!doctype html><meta charset="utf-8"><script type="module">
import { Room, RoomEvent, Track } from '/livekit-client.esm.mjs';
window.rapport = (async () => {
  const room = new Room();
  const vus = new Set();
  room.on(RoomEvent.TrackSubscribed, (piste, _pub, p) => vus.add(p.identity + ':' + piste.kind));
  try {
    await room.connect(${JSON.stringify(url)}, ${JSON.stringify(jeton)});
    await room.localParticipant.enableCameraAndMicrophone();
    const debut = Date.now();
    while (Date.now() - debut < 20000 && vus.size < ${attendus}) await new Promise((r) => setTimeout(r, 100));
    // stay a while so that the others can receive our media, or until the test has what it needs
    const fin = Date.now() + ${resterMs};
    while (Date.now() < fin && !window.partir) await new Promise((r) => setTimeout(r, 100));
    const r = { ok: true, identite: room.localParticipant.identity, publiees: room.localParticipant.trackPublications.size, vus: [...vus] };
    await room.disconnect();
    return r;
  } catch (e) {
    return { ok: false, erreur: String(e && e.message || e) };
  }
})();
</script>`;
}

// attendus: remote tracks to wait for (at most 20 s); resterMs: time kept in the room after that,
// which ends early once `assez` (checked by the caller's side) answers true.
export async function joindreDansChromium({ url, jeton, attendus = 0, resterMs = 0, assez, delaiMs = 60000 }) {
  const serveurPage = http.createServer((req, res) => {
    if (req.url === '/livekit-client.esm.mjs') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      return res.end(readFileSync(CLIENT));
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(page(url, jeton, attendus, resterMs));
  });
  await new Promise((r) => serveurPage.listen(0, '127.0.0.1', r));
  const profil = mkdtempSync(path.join(os.tmpdir(), 'banc-chromium-'));
  // Headless needs neither the display nor the session bus; given the test's bus, Chromium waits on
  // desktop services there and the page never reports (as under the test command's private bus).
  const environnement = { ...process.env };
  for (const v of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete environnement[v];
  const chromium = spawn('chromium', [
    '--headless=new', '--no-sandbox', '--remote-debugging-port=0', `--user-data-dir=${profil}`,
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-default-apps', '--disable-domain-reliability', '--disable-client-side-phishing-detection',
    '--metrics-recording-only', '--no-pings', '--disable-features=MediaRouter,OptimizationHints,Translate',
    '--webrtc-ip-handling-policy=default_public_and_private_interfaces',
    'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe'], detached: true, env: environnement });
  let fini = false;
  try {
    const adresse = await new Promise((resoudre, rejeter) => {
      let texte = '';
      const minuterie = setTimeout(() => rejeter(new Error('Chromium ne démarre pas')), 30000);
      chromium.stderr.on('data', (d) => {
        texte += d;
        const m = /DevTools listening on (ws:\/\/\S+)/.exec(texte);
        if (m) { clearTimeout(minuterie); resoudre(m[1]); }
      });
      chromium.on('exit', (code) => rejeter(new Error(`Chromium s'est arrêté (${code})`)));
    });
    const ws = new WebSocket(adresse);
    await new Promise((r, j) => { ws.once('open', r); ws.once('error', j); });
    let id = 0;
    const attente = new Map();
    ws.on('message', (m) => {
      const msg = JSON.parse(m);
      if (msg.id && attente.has(msg.id)) { attente.get(msg.id)(msg); attente.delete(msg.id); }
    });
    const envoyer = (method, params = {}, sessionId) => new Promise((r) => {
      const n = ++id;
      attente.set(n, r);
      ws.send(JSON.stringify({ id: n, method, params, sessionId }));
    });
    const { result: { targetId } } = await envoyer('Target.createTarget', { url: `http://127.0.0.1:${serveurPage.address().port}/` });
    const { result: { sessionId } } = await envoyer('Target.attachToTarget', { targetId, flatten: true });
    if (assez) {
      // Ends with the report: nothing is sent once the socket closes.
      (async () => {
        const limite = Date.now() + delaiMs;
        while (!fini && Date.now() < limite && !(await assez())) await new Promise((r) => setTimeout(r, 100));
        if (!fini) ws.send(JSON.stringify({ id: ++id, method: 'Runtime.evaluate', params: { expression: 'window.partir = true' }, sessionId }));
      })().catch(() => {});
    }
    const fin = Date.now() + delaiMs;
    for (;;) {
      const rep = await envoyer('Runtime.evaluate', { expression: 'window.rapport', awaitPromise: true, returnByValue: true }, sessionId);
      const valeur = rep.result?.result?.value;
      if (valeur) {
        fini = true;
        ws.close();
        return valeur;
      }
      if (Date.now() > fin) throw new Error('pas de rapport de la page');
      await new Promise((r) => setTimeout(r, 200));
    }
  } finally {
    fini = true;
    const arrete = new Promise((r) => (chromium.exitCode !== null ? r() : chromium.once('exit', r)));
    // its renderer and GPU processes are in its process group: all of them go
    try {
      process.kill(-chromium.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    await arrete;
    serveurPage.close();
    rmSync(profil, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
