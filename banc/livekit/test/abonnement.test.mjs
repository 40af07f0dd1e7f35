// A subscriber's new track is fed to it only once it has answered the offer that announces it:
// packets with an SSRC the client has not seen in an offer can crash its receiver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { SignalResponse } from '@livekit/protocol';
import { jusqua } from './outils.mjs';

const require = createRequire(import.meta.url);
const { RTCPeerConnection } = require('werift');
const { Participant, TrackType } = require('../src/salle.js');

test('a track is forwarded once the offer announcing it is answered, not before', async () => {
  const abonne = new Participant({}, { identite: 'abonne', droits: { souscrire: true } }, () => {});
  const offres = [];
  abonne.ws = {
    readyState: 1,
    send: (octets) => {
      const m = SignalResponse.fromBinary(octets).message;
      if (m.case === 'offer') offres.push(m.value);
    },
  };
  const relies = [];
  const piste = (sid) => ({
    info: { type: TrackType.VIDEO, mimeType: 'video/VP8' },
    relais: { mime: 'video/VP8', abonner: () => relies.push(sid), desabonner() {} },
  });
  const proprietaire = { sid: 'PA_prop', pistes: new Map([['TR_un', piste('TR_un')], ['TR_deux', piste('TR_deux')]]) };
  const client = new RTCPeerConnection();
  const repondre = async (offre) => {
    await client.setRemoteDescription({ type: 'offer', sdp: offre.sdp });
    await client.setLocalDescription(await client.createAnswer());
    await abonne.reponseAbonnement({ sdp: client.localDescription.sdp, id: offre.id });
  };
  try {
    abonne.abonner(proprietaire, 'TR_un');
    await jusqua(() => offres.length === 1, { libelle: 'première offre' });
    assert.deepEqual(relies, [], 'fed before the offer was answered');
    // Added while that offer waits: it belongs to the next one.
    abonne.abonner(proprietaire, 'TR_deux');
    await repondre(offres[0]);
    assert.deepEqual(relies, ['TR_un']);
    await jusqua(() => offres.length === 2, { libelle: 'offre suivante' });
    assert.deepEqual(relies, ['TR_un']);
    await repondre(offres[1]);
    assert.deepEqual(relies, ['TR_un', 'TR_deux']);
  } finally {
    abonne.fermer();
    await client.close();
  }
});
