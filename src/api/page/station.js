'use strict';
// The station's status, live: the list once, then every event from the
// stream. The token comes from the address's fragment, which no request
// carries, and is kept in this tab's sessionStorage only.
(function () {
  var texts = {
    zh_CN: {
      port: '端口', serial: '序列号', versions: '版本', state: '状态', progress: '进度',
      result: '结果', failures: '最近的失败', ok: '成功', failed: '失败', cancelled: '已取消',
      current: '已是最新', waiting: '等待', burning: '烧录中', succeeded: '成功',
      online: '已连接', offline: '连接中断，正在重连', auto: '自动模式', notoken: '缺少令牌：请用 /#token=… 打开此页',
      unauthorized: '令牌不对'
    },
    en: {
      port: 'Port', serial: 'Serial number', versions: 'Versions', state: 'State',
      progress: 'Progress', result: 'Result', failures: 'Last failures', ok: 'Succeeded',
      failed: 'Failed', cancelled: 'Cancelled', current: 'Up to date', waiting: 'Waiting',
      burning: 'Burning', succeeded: 'Succeeded', online: 'Connected',
      offline: 'Connection lost, reconnecting', auto: 'Automatic mode',
      notoken: 'No token: open this page as /#token=…', unauthorized: 'Wrong token'
    }
  };
  var t = texts.zh_CN;
  var cases = {};   // by port
  var counters = {ok: 0, failed: 0, cancelled: 0, current: 0};
  var failures = [];

  var match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem('token', decodeURIComponent(match[1]));
    history.replaceState(null, '', location.pathname);
  }
  var token = sessionStorage.getItem('token');

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }
  function problem(text) {
    var p = document.getElementById('problem');
    p.textContent = text;
    p.hidden = !text;
  }
  function headers() { return {Authorization: 'Bearer ' + token}; }

  function outcome(code) {
    if (code === 0) return 'succeeded';
    if (code === -11) return 'cancelled';
    if (code === 1) return 'current';
    return 'failed';
  }

  function applyTexts() {
    document.querySelectorAll('[data-text]').forEach(function (e) {
      e.textContent = t[e.getAttribute('data-text')];
    });
  }

  function render() {
    var body = document.querySelector('#cases tbody');
    body.textContent = '';
    Object.keys(cases).sort().forEach(function (port) {
      var c = cases[port];
      var row = el('tr', null, c.detached ? 'detached' : '');
      row.appendChild(el('td', port));
      row.appendChild(el('td', c.serial));
      var v = c.versions || {};
      row.appendChild(el('td', ['tx1', 'tx2', 'rx', 'box'].map(function (u) {
        return u.toUpperCase() + ' ' + (v[u] === null || v[u] === undefined ? '-' : v[u]);
      }).join('  ')));
      row.appendChild(el('td', t[c.state] || c.state, 'state-' + c.state));
      var cell = el('td');
      var bar = el('div', null, 'bar');
      var fill = el('div');
      fill.style.width = (c.percent || 0) + '%';
      bar.appendChild(fill);
      cell.appendChild(bar);
      row.appendChild(cell);
      row.appendChild(el('td', c.message ? c.message + (c.code !== null && c.code !== undefined ? ' (' + c.code + ')' : '') : ''));
      body.appendChild(row);
    });
    var box = document.getElementById('counters');
    box.textContent = '';
    ['ok', 'failed', 'cancelled', 'current'].forEach(function (k) {
      var s = el('span', t[k]);
      s.appendChild(el('b', counters[k] || 0));
      box.appendChild(s);
    });
    var list = document.getElementById('failures');
    list.textContent = '';
    failures.slice(-10).reverse().forEach(function (f) {
      list.appendChild(el('li', f));
    });
  }

  function handle(event) {
    var c = cases[event.port] || (cases[event.port] = {state: 'waiting', percent: 0});
    if (event.event === 'case') {
      c.detached = event.action === 'detached';
      if (event.action === 'attached') {
        c.serial = event.serial;
        c.versions = event.units;
        c.state = 'waiting';
        c.percent = 0;
        c.message = '';
      }
    } else if (event.event === 'progress') {
      c.state = 'burning';
      c.percent = event.percent;
    } else if (event.event === 'result') {
      c.state = outcome(event.code);
      if (event.serial) c.serial = event.serial;
      if (c.state === 'succeeded') c.percent = 100;
      // A failure reads by its reason; the code's message is the fallback.
      c.message = (c.state === 'failed' && event.reason_text) ? event.reason_text : event.message;
      c.code = event.code;
      var key = c.state === 'succeeded' ? 'ok' : c.state;
      counters[key] = (counters[key] || 0) + 1;
      if (c.state === 'failed')
        failures.push(event.port + ' ' + (event.serial || '') + ': ' + c.message + (event.detail ? ' (' + event.detail + ')' : ''));
    }
    render();
  }

  function load() {
    return fetch('/api/v1/station', {headers: headers(), cache: 'no-store'}).then(function (r) {
      if (r.status === 401) throw new Error(t.unauthorized);
      return r.json();
    }).then(function (s) {
      t = texts[s.language] || texts.zh_CN;
      document.documentElement.lang = s.language === 'en' ? 'en' : 'zh-CN';
      applyTexts();
      document.getElementById('station').textContent = s.station + (s.auto ? ' · ' + t.auto : '');
      counters = s.counters || counters;
      cases = {};
      (s.cases || []).forEach(function (c) {
        if (c.state === 'failed' && c.reason_text) c.message = c.reason_text;
        cases[c.port] = c;
      });
      render();
    });
  }

  function follow() {
    var link = document.getElementById('link');
    return fetch('/api/v1/events', {headers: headers(), cache: 'no-store'}).then(function (r) {
      if (!r.ok || !r.body) throw new Error(r.status === 401 ? t.unauthorized : t.offline);
      link.textContent = t.online;
      var reader = r.body.getReader();
      var decoder = new TextDecoder();
      var pending = '';
      function next() {
        return reader.read().then(function (part) {
          if (part.done) throw new Error(t.offline);
          pending += decoder.decode(part.value, {stream: true});
          var blocks = pending.split('\n\n');
          pending = blocks.pop();
          blocks.forEach(function (block) {
            block.split('\n').forEach(function (line) {
              if (line.indexOf('data: ') === 0) handle(JSON.parse(line.slice(6)));
            });
          });
          return next();
        });
      }
      return next();
    });
  }

  function run() {
    load().then(follow).catch(function (error) {
      document.getElementById('link').textContent = t.offline;
      problem(error.message === t.unauthorized ? error.message : '');
      if (error.message !== t.unauthorized) setTimeout(run, 3000);
    });
  }

  applyTexts();
  if (!token) problem(t.notoken);
  else run();
})();
