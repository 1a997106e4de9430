'use strict';

// Eight bytes to a piece: a narrow window wraps the fingerprint between the pieces, never
// inside a byte, and a copy of it has no character the text lacks.
function showFingerprint(element, fingerprint) {
  if (!/^([0-9A-F]{2}:){31}[0-9A-F]{2}$/.test(fingerprint)) {
    element.textContent = fingerprint;
    return;
  }
  for (let start = 0; start < fingerprint.length; start += 24) {
    const span = document.createElement('span');
    span.className = 'fingerprint-piece';
    span.textContent = fingerprint.slice(start, start + 24);
    element.append(span);
  }
}

// The shell puts what this page shows into its fragment. Every value came from outside (the
// address, the server's certificate), so it is set as text, never as markup.
(function showCertificateProblem() {
  const details = new URLSearchParams(location.hash.slice(1));
  const value = (name, fallback) => (details.get(name) || fallback).slice(0, 2000);
  const byId = (id) => document.getElementById(id);

  byId('address').textContent = value('address', 'unknown');
  byId('problem').textContent = value('problem', 'The certificate is not valid.');
  showFingerprint(byId('fingerprint'), value('fingerprint', 'not available'));
  const posServer = details.get('pos') === '1';
  byId('how-to-trust').classList.toggle('hidden', !posServer);
  byId('not-pos-server').classList.toggle('hidden', posServer);
})();
