// Demo page script: drives the desktop client's page API and shows what comes back.
(function () {
  'use strict';
  var ipc = window.__ZORVIK_IPC__;

  function log(id, text) {
    var el = document.getElementById(id);
    if (!el) return;
    var stamp = new Date().toLocaleTimeString();
    el.textContent = '[' + stamp + '] ' + text + '\n' + el.textContent;
  }

  function show(value) {
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  function call(command, args) {
    if (!ipc) {
      log('answers', command + ' ' + JSON.stringify(args) + ' → 不在桌面客户端中（没有 window.__ZORVIK_IPC__）');
      return;
    }
    log('answers', '调用 ' + command + ' ' + JSON.stringify(args));
    ipc.invoke(command, args).then(function (value) {
      log('answers', command + ' 成功：' + show(value));
    }, function (error) {
      log('answers', command + ' 失败：' + show(error));
    });
  }

  // The sections every demo page has, after the page's own.
  var SHARED_SECTIONS =
    '<section><h2>数据同步</h2>' +
    '<button data-sync="douyin">抖音</button> <button data-sync="xhs">小红书</button> ' +
    '<button data-sync="gzh">公众号</button></section>' +
    '<section><h2>桌面更新</h2>' +
    '<button data-update="check">检查更新</button> <button data-update="prepare">预先下载</button> ' +
    '<button data-update="install">立即安装</button></section>' +
    '<section><h2>调用结果</h2><pre id="answers"></pre></section>' +
    '<section><h2>事件</h2><pre id="events"></pre></section>' +
    '<section><h2>window.__ZORVIK_DESKTOP__</h2><pre id="desktop"></pre></section>';

  function wire() {
    document.body.insertAdjacentHTML('beforeend', SHARED_SECTIONS);
    document.querySelectorAll('[data-sync]').forEach(function (b) {
      b.addEventListener('click', function () { call('open_data_sync', { platform: b.dataset.sync }); });
    });
    document.querySelectorAll('[data-update]').forEach(function (b) {
      b.addEventListener('click', function () { call('desktop_update', { action: b.dataset.update }); });
    });

    var desktop = document.getElementById('desktop');
    if (desktop) {
      desktop.textContent = window.__ZORVIK_DESKTOP__ === undefined
        ? '（未定义：不在桌面客户端中）'
        : JSON.stringify(window.__ZORVIK_DESKTOP__, null, 2);
    }

    if (ipc && typeof ipc.listen === 'function') {
      ['zorvik-update-progress', 'zorvik-update-ready'].forEach(function (name) {
        Promise.resolve(ipc.listen(name, function (event) {
          var payload = event && event.payload !== undefined ? event.payload : event;
          log('events', name + ' ' + show(payload));
        })).catch(function (error) {
          log('events', '无法监听 ' + name + '：' + show(error));
        });
      });
    }
    showSync();
    window.addEventListener('hashchange', showSync);
  }

  // The data-sync window comes back to /workspace#sync=<URI-encoded JSON>.
  function showSync() {
    var box = document.getElementById('sync');
    if (!box) return;
    var hash = location.hash;
    if (hash.indexOf('#sync=') !== 0) {
      box.textContent = '（没有回填数据）';
      return;
    }
    box.textContent = '';
    var payload;
    try {
      payload = JSON.parse(decodeURIComponent(hash.slice('#sync='.length)));
    } catch (e) {
      box.textContent = '回填数据无法解析：' + e.message;
      return;
    }
    var head = document.createElement('p');
    head.textContent = '来自 ' + payload.url + '（' + payload.title + '），共 ' +
      (payload.tables || []).length + ' 个表格';
    box.appendChild(head);
    (payload.tables || []).forEach(function (rows) {
      var table = document.createElement('table');
      rows.forEach(function (cells) {
        var tr = document.createElement('tr');
        cells.forEach(function (cell) {
          var td = document.createElement('td');
          td.textContent = cell;
          tr.appendChild(td);
        });
        table.appendChild(tr);
      });
      box.appendChild(table);
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', wire);
  } else {
    wire();
  }
})();
