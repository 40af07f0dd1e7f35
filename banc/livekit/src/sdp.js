'use strict';
// The little we read from the client's SDP: per m-section its mid, kind, direction
// and the msid track id (the client's track cid), to bind transceivers to the
// tracks announced by AddTrackRequest.

function lireSections(sdp) {
  const sections = [];
  let courante = null;
  for (const ligne of String(sdp).split(/\r?\n/)) {
    if (ligne.startsWith('m=')) {
      const [genre, port] = ligne.slice(2).split(' ');
      courante = { genre, port: Number(port), mid: null, direction: 'sendrecv', pisteId: null, fluxId: null, rids: [] };
      sections.push(courante);
      continue;
    }
    if (!courante) continue;
    if (ligne.startsWith('a=mid:')) courante.mid = ligne.slice(6).trim();
    else if (/^a=(sendrecv|sendonly|recvonly|inactive)$/.test(ligne)) courante.direction = ligne.slice(2);
    else if (ligne.startsWith('a=msid:')) {
      const [flux, piste] = ligne.slice(7).trim().split(' ');
      courante.fluxId = flux;
      courante.pisteId = piste ?? null;
    } else if (ligne.startsWith('a=rid:')) courante.rids.push(ligne.slice(6).split(' ')[0]);
  }
  return sections;
}

// True when the client still sends media on this m-section.
function envoie(section) {
  return section.port !== 0 && (section.direction === 'sendonly' || section.direction === 'sendrecv');
}

module.exports = { lireSections, envoie };

// werift writes inactive m-sections with port 0, which marks them rejected; a
// rejected m-section inside the BUNDLE group (worse, the tagged first one) makes
// libwebrtc refuse the description. Inactive-but-bundled is what a LiveKit server
// sends, so present them that way.
function pourLeClient(sdp) {
  return String(sdp).split(/(?=^m=)/m).map((section) => {
    if (!section.startsWith('m=') || !/^a=inactive\r?$/m.test(section)) return section;
    return section.replace(/^m=(\S+) 0 /, 'm=$1 9 ');
  }).join('');
}

module.exports.pourLeClient = pourLeClient;
