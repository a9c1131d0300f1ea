// Script interface of the URL-opener plugin.
(function () {
  'use strict';
  var q = window.__QUORVELIN__;
  if (!q) return;
  q.opener = Object.freeze({
    openUrl: function (url, openWith) {
      return q.core.invoke('plugin:opener|open_url', { url: url, with: openWith });
    },
    openPath: function (path, openWith) {
      return q.core.invoke('plugin:opener|open_path', { path: path, with: openWith });
    },
    revealItemInDir: function (path) {
      return q.core.invoke('plugin:opener|reveal_item_in_dir', { path: path });
    },
  });
})();
