'use strict';
// Drives the channel checks of test_canaux.cpp: what arrives, what a stalled page gets once it
// takes messages again, and what happens after the page reloads.
(async () => {
  const { invoke, Channel } = window.__ORVEL__.core;
  const attendre = (ms) => new Promise((r) => setTimeout(r, ms));
  const attendreQue = async (condition) => {
    for (let i = 0; i < 400 && !condition(); i++) await attendre(25);
  };
  // Each message starts with its number (32 bits, little-endian); the length and a sum prove it whole.
  const recepteur = (recus) => (message) => {
    const octets = new Uint8Array(message);
    let somme = 0;
    for (let i = 0; i < octets.length; i++) somme = (somme * 31 + octets[i]) >>> 0;
    recus.push([octets.length, somme, octets.length >= 4 ? new DataView(message).getUint32(0, true) : -1]);
  };

  if (location.search === '?recharge') {
    await invoke('apres_rechargement', {});
    return;
  }

  // 1. Messages of every size, in order and intact, to a handler, then to a handler set only once
  // they have arrived (those kept for it meanwhile must not carry later ones).
  for (const tardif of [false, true]) {
    const recus = [];
    const canal = new Channel();
    if (!tardif) canal.onmessage = recepteur(recus);
    const { attendus } = await invoke('envoyer', { canal });
    if (tardif) {
      await attendre(500);
      canal.onmessage = recepteur(recus);
    }
    await attendreQue(() => recus.length >= attendus);
    await invoke('recus', { recus });
  }

  // 2. The page's thread stays busy while the sender goes on: what waits is the newest of each
  // source, and the channel carries on afterwards. The call leaves before the thread blocks; its
  // answer, the last message of each source, is read after.
  const lents = [];
  const lent = new Channel();
  lent.onmessage = recepteur(lents);
  const bloque = invoke('bloquer', { canal: lent, debut: Date.now() });
  const fin = Date.now() + 4000;
  while (Date.now() < fin);
  const { derniers } = await bloque;
  const numero = (m) => m[2];
  await attendreQue(() => derniers.every((d) => lents.some((m) => numero(m) === d)));
  await invoke('reprendre', { canal: lent, recus: lents.length, fin });
  await attendreQue(() => lents.length > 0 && numero(lents[lents.length - 1]) === 1000);
  await invoke('recus_lent', { recus: lents });

  // 3. After a reload, the channels of the page before are gone.
  location.replace('/index.html?recharge');
})().catch((e) => window.__ORVEL__.core.invoke('echec', { erreur: String(e) }));
