// The crash test's page side: throws one uncaught error in the page and tells
// the native side, through the event "crash-test-outcome", what became of it.
(function () {
  'use strict';
  var UPLOAD_TIMEOUT_MS = 40000; // longer than the reporter's 30 s upload deadline
  var REACH_TIMEOUT_MS = 5000;
  var PLUGIN_REPORT_CAP = 20;

  var state = window.__QUORVELIN_CRASH_TEST_STATE__;
  if (!state) {
    state = { clicks: 0, pending: 0, thrown: 0 };
    window.__QUORVELIN_CRASH_TEST_STATE__ = state;
  }
  state.clicks += 1;
  var click = state.clicks;

  function tell(outcome) {
    var q = window.__QUORVELIN__;
    if (!q || !q.event || typeof q.event.emit !== 'function') return;
    try {
      Promise.resolve(q.event.emit('crash-test-outcome', 'click ' + click + ' on this page: ' + outcome)).catch(
        function () {}
      );
    } catch (e) {
      // Nothing to tell it with.
    }
  }

  if (state.pending !== 0) {
    tell('ignored, click ' + state.pending + ' is still waiting on its upload; try again in 45 s');
    return;
  }
  state.pending = click;

  var error = new Error('Quorvelin crash test: JavaScript error from the tray menu');
  error['quorvelin.crash_test'] = 'javascript';

  var reached = false;
  var failed = false;
  var finished = false;
  var originalWarn = console.warn;
  console.warn = function () {
    if (reached && !failed && arguments[0] === 'BugSplat: report failed') {
      failed = true;
      tell('not sent: ' + arguments[1]);
    }
    return originalWarn.apply(console, arguments);
  };

  function finish() {
    if (finished) return;
    finished = true;
    console.warn = originalWarn;
    state.pending = 0;
  }

  function onError(event) {
    if (event.error !== error) return;
    reached = true;
    window.removeEventListener('error', onError);
    if (!window.__QUORVELIN_CRASH_REPORTER__) {
      finish();
      tell('the error reached the window, but the crash reporter is not in this page (reporting is off), so nothing is sent');
      return;
    }
    state.thrown += 1;
    tell('the error reached the window\'s error handlers; the crash reporter is sending it');
    setTimeout(function () {
      finish();
      if (failed) return;
      tell(
        'the crash reporter reported no upload error. ' +
          'Not proof it was sent: the plugin drops reports silently once a page has sent ' +
          PLUGIN_REPORT_CAP +
          ', and this is crash test ' +
          state.thrown +
          ' on this page, plus any errors the app reported. If it is not in BugSplat, reload the window and retry'
      );
    }, UPLOAD_TIMEOUT_MS);
  }
  window.addEventListener('error', onError);

  window.__QUORVELIN_CRASH_TEST__ = error;
  var script = document.createElement('script');
  script.text = 'throw window.__QUORVELIN_CRASH_TEST__;';
  (document.head || document.documentElement).appendChild(script);
  script.remove();
  delete window.__QUORVELIN_CRASH_TEST__;

  setTimeout(function () {
    if (reached) return;
    window.removeEventListener('error', onError);
    finish();
    tell('the error never reached the window\'s error handlers, so nothing is sent');
  }, REACH_TIMEOUT_MS);
})();
