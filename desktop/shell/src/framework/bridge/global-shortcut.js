// Script interface of the global-shortcut plugin.
(function () {
  'use strict';
  var q = window.__QUORVELIN__;
  if (!q) return;
  function list(shortcuts) { return Array.isArray(shortcuts) ? shortcuts : [shortcuts]; }
  q.globalShortcut = Object.freeze({
    register: function (shortcuts) {
      return q.core.invoke('plugin:global-shortcut|register', { shortcuts: list(shortcuts) });
    },
    unregister: function (shortcuts) {
      return q.core.invoke('plugin:global-shortcut|unregister', { shortcuts: list(shortcuts) });
    },
    unregisterAll: function () { return q.core.invoke('plugin:global-shortcut|unregister_all'); },
    isRegistered: function (shortcut) {
      return q.core.invoke('plugin:global-shortcut|is_registered', { shortcut: shortcut });
    },
  });
})();
