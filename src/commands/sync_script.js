(function () {
  // The service's own hosts: its pages never get the button, including the
  // workspace page that a hand-back loads into this same window.
  var OWN = ['@SYNC_OWN_SERVER_IP@', '@SYNC_OWN_APEX@', '@SYNC_OWN_BASE_HOST@', 'localhost', '127.0.0.1'];
  for (var i = 0; i < OWN.length; i++) {
    if (location.host.indexOf(OWN[i]) !== -1) return;
  }
  if (window.__zorvikSync) return;
  window.__zorvikSync = 1;

  var LABEL = '读取本页数据 → 回填 Zorvik';
  var NO_TABLE = '本页没有表格，切到有数据表格的页面再点';
  var ERROR_PREFIX = '提取失败：';
  // Longer addresses are dropped silently by some web views, so the data would
  // vanish without a word; refuse them visibly instead.
  var MAX_HANDBACK_LENGTH = 2097152;
  var TOO_LARGE = '本页数据过多，超出单次回填的长度上限';
  var STYLE = 'position:fixed;right:20px;bottom:80px;z-index:2147483647;background:#185fa5;color:#fff;padding:10px 16px;border-radius:22px;font:13px/1.4 system-ui,sans-serif;cursor:pointer;box-shadow:0 2px 10px rgba(0,0,0,.3);user-select:none';

  function readTables() {
    var tables = [];
    var all = document.querySelectorAll('table');
    for (var t = 0; t < all.length; t++) {
      // Not rendered (display:none somewhere above) or fixed position.
      if (all[t].offsetParent === null) continue;
      var rows = [];
      var trs = all[t].querySelectorAll('tr');
      for (var r = 0; r < trs.length; r++) {
        var cells = trs[r].querySelectorAll('th,td');
        var row = [];
        var filled = false;
        for (var c = 0; c < cells.length; c++) {
          var text = (cells[c].innerText || '').trim();
          if (text) filled = true;
          row.push(text);
        }
        if (filled) rows.push(row);
      }
      if (rows.length) tables.push(rows);
    }
    return tables;
  }

  function sync(btn) {
    try {
      var tables = readTables();
      if (!tables.length) {
        btn.textContent = NO_TABLE;
        setTimeout(function () {
          btn.textContent = LABEL;
        }, 2500);
        return;
      }
      var payload = {
        url: location.href.slice(0, 200),
        title: document.title.slice(0, 80),
        tables: tables
      };
      var target = '%%BASE_URL%%/workspace#sync=' + encodeURIComponent(JSON.stringify(payload));
      if (target.length > MAX_HANDBACK_LENGTH) throw new Error(TOO_LARGE);
      location.href = target;
    } catch (e) {
      btn.textContent = ERROR_PREFIX + e.message;
    }
  }

  function mount() {
    if (document.getElementById('zorvik-sync-btn')) return;
    if (!document.body) return;
    var btn = document.createElement('div');
    btn.id = 'zorvik-sync-btn';
    btn.style.cssText = STYLE;
    btn.textContent = LABEL;
    btn.onclick = function () {
      sync(btn);
    };
    document.body.appendChild(btn);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', mount);
  } else {
    mount();
  }
  setInterval(mount, 2000);
})();
