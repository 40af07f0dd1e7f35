// The official browser client (livekit-client) in headless Chromium joins the stand-in with its
// default connect options, publishes its fake camera and microphone, and meets the official
// native client: each receives the other's media.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Room, RoomEvent, TrackKind, VideoStream, dispose } from '@livekit/rtc-node';
import { joindreDansChromium } from './navigateur.mjs';
import { jeton, lancerServeur, publierCamera, publierMicro } from './outils.mjs';

let serveur;
const sources = [];

before(async () => { serveur = await lancerServeur(); });
after(async () => {
  for (const s of sources) s.arreter();
  await serveur?.arreter();
  await dispose();
});

test('the browser client joins with its default options and meets the native client', { timeout: 120000 }, async () => {
  const natif = new Room();
  await natif.connect(serveur.url, await jeton({ identite: 'natif', salle: 'nav' }), { autoSubscribe: true });
  sources.push(await publierCamera(natif, { largeur: 320, hauteur: 240 }));
  sources.push(await publierMicro(natif));
  let images = 0;
  natif.on(RoomEvent.TrackSubscribed, async (piste, _pub, p) => {
    if (p.identity !== 'navigateur' || piste.kind !== TrackKind.KIND_VIDEO) return;
    for await (const _ of new VideoStream(piste)) images++;
  });

  const rapport = await joindreDansChromium({
    url: serveur.url, jeton: await jeton({ identite: 'navigateur', salle: 'nav' }), attendus: 2,
    // Until the native client has decoded enough (a loaded machine's fake camera is slow), within 30 s.
    resterMs: 30000, assez: () => images >= 10,
  });
  assert.equal(rapport.ok, true, rapport.erreur);
  assert.equal(rapport.identite, 'navigateur');
  assert.equal(rapport.publiees, 2);
  assert.deepEqual([...rapport.vus].sort(), ['natif:audio', 'natif:video']);
  assert.ok(images >= 10, `${images} images of the browser's camera decoded by the native client`);
  await natif.disconnect();
});
