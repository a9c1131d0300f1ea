// Script interface of the updater plugin.
(function () {
  'use strict';
  var q = window.__QUORVELIN__;
  if (!q) return;
  q.updater = Object.freeze({
    check: function (options) { return q.core.invoke('plugin:updater|check', options || {}); },
    download: function (options) { return q.core.invoke('plugin:updater|download', options || {}); },
    install: function () { return q.core.invoke('plugin:updater|install'); },
    downloadAndInstall: function (options) {
      return q.core.invoke('plugin:updater|download_and_install', options || {});
    },
  });
})();
