// The signalling as a client without WebRTC sees it: message order, fields and
// refusals that our own client relies on, plus the token rules and the hooks' errors.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import WebSocket from 'ws';
import { AccessToken } from 'livekit-server-sdk';
import {
  DisconnectReason, ParticipantInfo_Kind, ParticipantInfo_State, RequestResponse_Reason, SignalRequest, SignalResponse,
  UpdateParticipantMetadata, Ping,
} from '@livekit/protocol';
import { CLE, SECRET, jeton, jusqua } from './outils.mjs';

const require = createRequire(import.meta.url);
const { demarrer } = require('../index.js');
const { verifierJeton } = require('../src/jeton.js');
const { pourLeClient } = require('../src/sdp.js');

let serveur;

// A signalling connection that records every SignalResponse in arrival order.
async function connecter(identite, { salle = 'proto', options = {}, chemin = '/rtc', parametres = '' } = {}) {
  const tok = await jeton({ identite, salle, ...options });
  const ws = new WebSocket(`${serveur.url}${chemin}?access_token=${tok}&protocol=15&auto_subscribe=1${parametres}`);
  const recus = [];
  ws.on('message', (d) => recus.push(SignalResponse.fromBinary(new Uint8Array(d)).message));
  await new Promise((ok, ko) => { ws.once('open', ok); ws.once('error', ko); ws.once('unexpected-response', (_q, rep) => ko(new Error(String(rep.statusCode)))); });
  const attendreCas = (cas, apres = 0) => jusqua(() => recus.slice(apres).find((m) => m.case === cas), { libelle: cas, delai: 5000 });
  const envoyer = (cas, valeur) => ws.send(new SignalRequest({ message: { case: cas, value: valeur } }).toBinary());
  return { ws, recus, attendreCas, envoyer };
}

const participants = async (salle) => (await fetch(`http://127.0.0.1:${serveur.port}/banc/salles/${salle}/participants`)).json();

describe('signalling as seen by a client', () => {
  before(async () => { serveur = await demarrer({ port: 0, delaiDepart: 300 }); });
  after(async () => { await serveur.arreter(); });

  test('join comes first, then the subscriber offer with the data channels', async () => {
    const c = await connecter('ana', { options: { attributs: { role: 'hote' } } });
    const offre = await c.attendreCas('offer');
    assert.equal(c.recus[0].case, 'join');
    const j = c.recus[0].value;
    assert.equal(j.subscriberPrimary, true);
    assert.equal(j.serverInfo.protocol, 15);
    assert.equal(j.pingInterval, 5);
    assert.equal(j.pingTimeout, 15);
    assert.match(j.participant.sid, /^PA_/);
    assert.match(j.room.sid, /^RM_/);
    assert.equal(j.room.name, 'proto');
    assert.deepEqual({ ...j.participant.attributes }, { role: 'hote' });
    assert.equal(j.participant.permission.canUpdateMetadata, true);
    assert.match(offre.value.sdp, /m=application 9 UDP\/DTLS\/SCTP webrtc-datachannel/);
    assert.match(offre.value.sdp, /a=candidate:\S+ 1 udp \d+ 127\.0\.0\.1 \d+ typ host|a=ice-ufrag/);
    c.ws.close();
  });

  test('pings, attribute updates and their answers', async () => {
    const c = await connecter('ben');
    await c.attendreCas('join');
    c.envoyer('pingReq', new Ping({ timestamp: 1234n, rtt: 0n }));
    assert.equal((await c.attendreCas('pongResp')).value.lastPingTimestamp, 1234n);
    c.envoyer('ping', 99n);
    await c.attendreCas('pong');

    const avant = c.recus.length;
    c.envoyer('updateMetadata', new UpdateParticipantMetadata({ attributes: { main: '1' }, requestId: 7 }));
    const reponse = await c.attendreCas('requestResponse', avant);
    assert.equal(reponse.value.requestId, 7);
    assert.equal(reponse.value.reason, RequestResponse_Reason.OK);
    // the participant update is sent before the answer, so a waiting client sees it applied
    const cas = c.recus.slice(avant).map((m) => m.case);
    assert.ok(cas.indexOf('update') >= 0 && cas.indexOf('update') < cas.indexOf('requestResponse'), cas.join(','));
    c.ws.close();

    const sansDroit = await connecter('cyd', { options: { majMetadonnees: false } });
    await sansDroit.attendreCas('join');
    sansDroit.envoyer('updateMetadata', new UpdateParticipantMetadata({ attributes: { main: '1' }, requestId: 3 }));
    const refus = await sansDroit.attendreCas('requestResponse');
    assert.deepEqual([refus.value.requestId, refus.value.reason], [3, RequestResponse_Reason.NOT_ALLOWED]);
    sansDroit.ws.close();
  });

  test('a lost signalling connection is kept for a resume, then dropped', async () => {
    const temoin = await connecter('dan', { salle: 'reprise' });
    const c = await connecter('eve', { salle: 'reprise' });
    const sid = (await c.attendreCas('join')).value.participant.sid;
    c.ws.terminate();
    await jusqua(async () => (await participants('reprise')).find((p) => p.identite === 'eve')?.connecte === false, { libelle: 'eve déconnectée' });

    const r = await connecter('eve', { salle: 'reprise', parametres: `&reconnect=1&sid=${sid}` });
    assert.equal((await r.attendreCas('reconnect')).value.lastMessageSeq, 0);
    r.ws.terminate();
    const depart = await jusqua(() => temoin.recus.find((m) => m.case === 'update'
      && m.value.participants.some((p) => p.identity === 'eve' && p.state === ParticipantInfo_State.DISCONNECTED)), { libelle: 'départ' });
    const info = depart.value.participants.find((p) => p.identity === 'eve');
    assert.equal(info.disconnectReason, DisconnectReason.SIGNAL_CLOSE);
    await assert.rejects(connecter('eve', { salle: 'reprise', parametres: `&reconnect=1&sid=${sid}` }), /404/);
    temoin.ws.close();
  });

  test('a second join with the same identity replaces the first', async () => {
    const premier = await connecter('fay', { salle: 'double' });
    await premier.attendreCas('join');
    const second = await connecter('fay', { salle: 'double' });
    await second.attendreCas('join');
    const depart = await premier.attendreCas('leave');
    assert.equal(depart.value.reason, DisconnectReason.DUPLICATE_IDENTITY);
    assert.equal((await participants('double')).length, 1);
    second.ws.close();
  });

  test('only /rtc is served, and bad tokens are refused with a reason', async () => {
    await assert.rejects(connecter('gil', { chemin: '/rtc/v1' }), /404/);
    // the browser client checks the failed path's validate route: only a 404 there makes it use /rtc
    const bon = await jeton({ identite: 'gil', salle: 'proto' });
    assert.equal((await fetch(`http://127.0.0.1:${serveur.port}/rtc/v1/validate?access_token=${bon}`)).status, 404);
    assert.equal((await fetch(`http://127.0.0.1:${serveur.port}/rtc/validate?access_token=${bon}`)).status, 200);
    const mauvais = await jeton({ identite: 'gil', salle: 'proto', secret: 'autre-secret-autre-secret-autre-0000' });
    const rep = await fetch(`http://127.0.0.1:${serveur.port}/rtc/validate?access_token=${mauvais}`);
    assert.equal(rep.status, 401);
    assert.match(await rep.text(), /invalid token/);
  });

  test('token grants', async () => {
    const signer = async (video, extra = {}) => {
      const at = new AccessToken(CLE, SECRET, { identity: 'h', ttl: '1m', ...extra });
      at.addGrant(video);
      return at.toJwt();
    };
    const cas = [
      [{ room: 's' }, /roomJoin/],
      [{ roomJoin: true }, /no room/],
    ];
    for (const [video, motif] of cas) await assert.rejects(verifierJeton(await signer(video), CLE, SECRET), motif);
    const parDefaut = await verifierJeton(await signer({ roomJoin: true, room: 's' }, { name: 'Hugo', metadata: 'm' }), CLE, SECRET);
    assert.deepEqual(parDefaut.droits, { publier: true, souscrire: true, publierDonnees: true, majMetadonnees: false, cache: false, sources: [] });
    assert.deepEqual([parDefaut.identite, parDefaut.nom, parDefaut.metadonnees, parDefaut.salle], ['h', 'Hugo', 'm', 's']);
    const agent = await verifierJeton(await signer({ roomJoin: true, room: 's', agent: true }), CLE, SECRET);
    assert.equal(agent.sorte, ParticipantInfo_Kind.AGENT);
    const expire = new AccessToken(CLE, SECRET, { identity: 'h', ttl: -60 });
    expire.addGrant({ roomJoin: true, room: 's' });
    await assert.rejects(verifierJeton(await expire.toJwt(), CLE, SECRET), /invalid token/);
  });

  test('control hooks answer clear errors', async () => {
    const appel = async (action, corps) => {
      const rep = await fetch(`http://127.0.0.1:${serveur.port}/banc/salles/proto/${action}`, { method: 'POST', body: corps });
      return [rep.status, (await rep.json()).erreur];
    };
    assert.deepEqual(await appel('retirer', '{"identite":"personne"}'), [404, 'participant inconnu : personne']);
    assert.deepEqual(await appel('retirer', '{'), [400, 'JSON invalide']);
    assert.deepEqual(await appel('donnees', '{"sujet":"x"}'), [400, 'texte, json ou base64 attendu']);
    assert.deepEqual(await appel('nimporte', '{}'), [404, 'action inconnue : nimporte']);
  });
});

test('inactive sections keep a port so they stay in the bundle', () => {
  const sdp = 'v=0\r\na=group:BUNDLE 0 1\r\nm=audio 0 UDP/TLS/RTP/SAVPF 111\r\na=inactive\r\na=mid:0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\na=mid:1\r\n';
  const sortie = pourLeClient(sdp);
  assert.match(sortie, /m=audio 9 UDP\/TLS\/RTP\/SAVPF 111\r\na=inactive/);
  assert.match(sortie, /m=video 9 UDP\/TLS\/RTP\/SAVPF 96\r\na=sendonly/);
  assert.equal(sortie.length, sdp.length);
});
