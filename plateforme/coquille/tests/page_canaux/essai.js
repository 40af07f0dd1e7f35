'use strict';
// Drives the channel checks of test_canaux.cpp: what arrives, when the page stops taking
// messages, and after the page reloads.
(async () => {
  const { invoke, Channel } = window.__ORVEL__.core;
  const attendre = (ms) => new Promise((r) => setTimeout(r, ms));

  if (location.search === '?recharge') {
    await invoke('apres_rechargement', {});
    return;
  }

  // 1. Messages of every size, in order and intact: the length and a sum of each.
  const recus = [];
  const canal = new Channel();
  canal.onmessage = (message) => {
    const octets = new Uint8Array(message);
    let somme = 0;
    for (let i = 0; i < octets.length; i++) somme = (somme * 31 + octets[i]) >>> 0;
    recus.push([octets.length, somme]);
  };
  const { attendus } = await invoke('envoyer', { canal });
  for (let i = 0; i < 200 && recus.length < attendus; i++) await attendre(25);
  await invoke('recus', { recus });

  // 2. A page whose thread is busy takes nothing: the sender waits, then its channel fails.
  // The call leaves before the page's thread blocks; its answer is read after.
  const lent = new Channel();
  lent.onmessage = () => {};
  const bloque = invoke('bloquer', { canal: lent });
  const fin = Date.now() + 5000; // longer than the sender's 2 s bound even if the call arrives late
  while (Date.now() < fin);
  await bloque;

  // 3. After a reload, the channels of the page before are gone.
  location.replace('/index.html?recharge');
})().catch((e) => window.__ORVEL__.core.invoke('echec', { erreur: String(e) }));
