'use strict';
// Receives the frame channels' packets and measures what arrives: images per second per
// channel and the latency from the native send (stamped in the packet) to the page's handler, and
// to the picture drawn.
(async () => {
  const { invoke, Channel } = window.__ORVEL__.core;
  const maintenant = () => (performance.timeOrigin + performance.now()) * 1000; // µs

  // The byte paths of the bridge: a raw body in, bytes out.
  const envoye = new Uint8Array([1, 2, 3, 250]);
  const recu = new Uint8Array(await invoke('echo', envoye, { headers: { 'x-nom': 'caf%C3%A9' } }));
  const echo = recu.join(',') === '250,3,2,1';

  const { canaux: nombre, secondes } = await invoke('reglages', {});
  const latences = [];
  const latencesDessin = [];
  const images = [];
  const canaux = [];
  let mesure = false;
  for (let i = 0; i < nombre; i++) {
    images.push(0);
    // Each image is drawn, as the conference view will: the page's own work is part of the load.
    const toile = document.body.appendChild(document.createElement('canvas'));
    const dessin = toile.getContext('2d');
    const canal = new Channel();
    canal.onmessage = (message) => {
      const arrivee = maintenant();
      const vue = new DataView(message);
      const n = vue.getUint8(1);
      const largeur = vue.getUint16(2 + n, true);
      const hauteur = vue.getUint16(2 + n + 2, true);
      const t = Number(vue.getBigUint64(2 + n + 4, true));
      if (toile.width !== largeur) [toile.width, toile.height] = [largeur, hauteur];
      dessin.putImageData(new ImageData(new Uint8ClampedArray(message, 2 + n + 4, largeur * hauteur * 4), largeur), 0, 0);
      if (!mesure) return;
      images[i]++;
      latences.push((arrivee - t) / 1000);
      latencesDessin.push((maintenant() - t) / 1000);
    };
    canaux.push(canal);
  }
  await invoke('demarrer', { canaux });
  await new Promise((r) => setTimeout(r, 1000)); // warm-up, not measured
  mesure = true;
  const debut = performance.now();
  await new Promise((r) => setTimeout(r, secondes * 1000));
  mesure = false;
  const duree = (performance.now() - debut) / 1000;
  const resume = (l) => {
    l.sort((a, b) => a - b);
    const q = (p) => (l.length ? l[Math.min(l.length - 1, Math.floor(p * l.length))] : null);
    return { mediane: q(0.5), p95: q(0.95), max: l.length ? l[l.length - 1] : null };
  };
  await invoke('resultats', {
    echo,
    duree,
    images_par_seconde: images.map((n) => n / duree),
    latence_ms: resume(latences),
    latence_dessin_ms: resume(latencesDessin),
  });
})().catch((e) => window.__ORVEL__.core.invoke('resultats', { erreur: String(e) }));
