'use strict';
// Stands in for the shell's page bridge so that a browser shows the launcher as the shell
// does: ?mode=splash keeps probing a server that never answers, ?mode=form is a first start
// (the setup form with its address field focused). &software=1 marks the page as the shell
// marks it when it renders in software.
(() => {
  const params = new URLSearchParams(location.search);
  if (params.get('software') === '1') document.documentElement.classList.add('software-rendering');
  const config =
    params.get('mode') === 'splash'
      ? { server_url: 'http://127.0.0.1:9', kiosk: false }
      : { server_url: '', kiosk: false };
  const answers = {
    get_config: () => config,
    // A refused connection answers at once; the launcher then waits its 2 s between probes.
    test_connection: () => false,
  };
  window.varnelo = Object.freeze({
    window: Object.freeze({ label: 'main', close: () => Promise.resolve() }),
    invoke: (command) =>
      command in answers ? Promise.resolve(answers[command]()) : Promise.reject('not here'),
  });
})();
