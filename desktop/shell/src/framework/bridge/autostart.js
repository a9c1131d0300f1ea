// Script interface of the start-at-login plugin.
(function () {
  'use strict';
  var q = window.__QUORVELIN__;
  if (!q) return;
  q.autostart = Object.freeze({
    enable: function () { return q.core.invoke('plugin:autostart|enable'); },
    disable: function () { return q.core.invoke('plugin:autostart|disable'); },
    isEnabled: function () { return q.core.invoke('plugin:autostart|is_enabled'); },
  });
})();
