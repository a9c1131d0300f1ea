// The page's crash reporter: uncaught errors and unhandled rejections of the
// page go to the native side's report_error command, which sends them to the
// crash-report service. Placed in the page only while crash reporting runs.
(function () {
  'use strict';
  var q = window.__QUORVELIN__;
  if (!q || window.__QUORVELIN_CRASH_REPORTER__) return;

  // A page sends at most this many reports; later errors are dropped silently.
  var REPORT_CAP = 20;
  var sent = 0;
  var seen = new WeakSet();

  function text(value, limit) {
    var s = typeof value === 'string' ? value : String(value);
    return s.length > limit ? s.slice(0, limit) : s;
  }

  // The error's own properties whose values are text, numbers or flags.
  function ownAttributes(error) {
    var out = {};
    if (!error || typeof error !== 'object') return out;
    Object.getOwnPropertyNames(error).forEach(function (name) {
      if (name === 'message' || name === 'stack' || name === 'name') return;
      var v;
      try {
        v = error[name];
      } catch (e) {
        return;
      }
      if (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean') {
        out[text(name, 100)] = text(v, 1000);
      }
    });
    return out;
  }

  function report(value) {
    if (value && typeof value === 'object') {
      if (seen.has(value)) return;
      seen.add(value);
    }
    if (sent >= REPORT_CAP) return;
    sent += 1;
    var isError = value instanceof Error;
    var error = {
      name: isError ? text(value.name, 200) : 'Error',
      message: text(isError ? value.message : value === undefined || value === null ? 'Unknown error' : value, 2000),
      stack: isError && typeof value.stack === 'string' ? text(value.stack, 16000) : '',
    };
    var attributes = ownAttributes(value);
    attributes.route = text(window.location.pathname, 500);
    q.core
      .invoke('plugin:crash-report|report_error', { error: error, attributes: attributes })
      .catch(function (reason) {
        console.warn('BugSplat: report failed', String(reason));
      });
  }

  window.addEventListener('error', function (event) {
    report(event.error !== undefined && event.error !== null ? event.error : event.message);
  });
  window.addEventListener('unhandledrejection', function (event) {
    report(event.reason);
  });
  Object.defineProperty(window, '__QUORVELIN_CRASH_REPORTER__', {
    value: Object.freeze({ cap: REPORT_CAP }),
  });
})();
