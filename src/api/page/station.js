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
      unauthorized: '令牌不对', bundle: '升级包'
    },
    en: {
      port: 'Port', serial: 'Serial number', versions: 'Versions', state: 'State',
      progress: 'Progress', result: 'Result', failures: 'Last failures', ok: 'Succeeded',
      failed: 'Failed', cancelled: 'Cancelled', current: 'Up to date', waiting: 'Waiting',
      burning: 'Burning', succeeded: 'Succeeded', online: 'Connected',
      offline: 'Connection lost, reconnecting', auto: 'Automatic mode',
      notoken: 'No token: open this page as /#token=…', unauthorized: 'Wrong token',
      bundle: 'Bundle'
    }
  };
  var t = texts.zh_CN;
  var cases = {};   // by port
  var counters = {ok: 0, failed: 0, cancelled: 0, current: 0};
  var failures = [];   // oldest first
  var failuresLoaded = false;
  var station = '';
  var bundle = null;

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

  function unitsText(v) {
    v = v || {};
    return ['tx1', 'tx2', 'rx', 'box'].map(function (u) {
      return u.toUpperCase() + ' ' + (v[u] === null || v[u] === undefined ? '-' : v[u]);
    }).join('  ');
  }

  function failureText(port, serial, message, detail) {
    return port + ' ' + (serial || '') + ': ' + (message || '') + (detail ? ' (' + detail + ')' : '');
  }

  function render() {
    document.getElementById('bundle').textContent = bundle ? t.bundle + ': ' + unitsText(bundle.units) : '';
    var body = document.querySelector('#cases tbody');
    body.textContent = '';
    Object.keys(cases).sort().forEach(function (port) {
      var c = cases[port];
      var row = el('tr', null, (c.detached ? 'detached ' : '') + 'row-' + c.state);
      row.appendChild(el('td', port));
      row.appendChild(el('td', c.serial));
      row.appendChild(el('td', unitsText(c.units)));
      row.appendChild(el('td', t[c.state] || c.state, 'state state-' + c.state));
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
    if (event.event === 'reset') {
      load();
      return;
    }
    if (event.event === 'config') {
      bundle = event.bundle;
      render();
      return;
    }
    if (!event.port) return;
    var c = cases[event.port] || (cases[event.port] = {state: 'waiting', percent: 0});
    if (event.event === 'case') {
      c.detached = event.action === 'detached';
      if (event.action === 'attached') {
        c.serial = event.serial;
        c.units = event.units;
        c.state = 'waiting';
        c.percent = 0;
        c.message = '';
      }
    } else if (event.event === 'progress') {
      // A new burn: the last one's result no longer stands.
      if (c.state !== 'burning') {
        c.message = '';
        c.code = null;
      }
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
        failures.push(failureText(event.port, event.serial, c.message, event.detail));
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
      station = s.station;
      bundle = s.bundle || null;
      document.getElementById('station').textContent = s.station + (s.auto ? ' · ' + t.auto : '');
      counters = s.counters || counters;
      cases = {};
      (s.cases || []).forEach(function (c) {
        if (c.state === 'failed' && c.reason_text) c.message = c.reason_text;
        cases[c.port] = c;
      });
      render();
      return failuresLoaded ? null : loadFailures();
    });
  }

  // The last failures of this station as the history keeps them, so that a
  // reload shows them again; newer ones come from the stream.
  function loadFailures() {
    var query = '/api/v1/history?result=failed&limit=10&station=' + encodeURIComponent(station);
    return fetch(query, {headers: headers(), cache: 'no-store'}).then(function (r) {
      return r.ok ? r.json() : {rows: []};
    }).then(function (h) {
      failuresLoaded = true;
      var kept = (h.rows || []).slice().sort(function (a, b) {
        return String(a.started_at).localeCompare(String(b.started_at));
      }).map(function (row) {
        return failureText(row.port, row.serial, row.message, row.detail);
      });
      failures = kept.concat(failures);
      render();
    }, function () { /* the cases matter more than the list */ });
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
