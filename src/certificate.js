'use strict';

// The shell puts what this page shows into its fragment. Every value came from outside (the
// address, the server's certificate), so it is set as text, never as markup.
(function showCertificateProblem() {
  const details = new URLSearchParams(location.hash.slice(1));
  const value = (name, fallback) => (details.get(name) || fallback).slice(0, 2000);
  const byId = (id) => document.getElementById(id);

  byId('address').textContent = value('address', 'unknown');
  byId('problem').textContent = value('problem', 'The certificate is not valid.');
  byId('fingerprint').textContent = value('fingerprint', 'not available');
  const posServer = details.get('pos') === '1';
  byId('how-to-trust').classList.toggle('hidden', !posServer);
  byId('not-pos-server').classList.toggle('hidden', posServer);
})();
