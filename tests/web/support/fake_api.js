'use strict';
// A scripted stand-in for the program's request handler on 127.0.0.1: it serves
// the assembled page, the report page and the two assets from the build folder,
// and answers /api/ routes from per-route scripts, with optional delays, while
// logging every /api/ request it receives.
//
//   const api = new FakeApi();
//   const origin = await api.start();
//   api.reply('POST /api/start', { body: { ok: true } });
//   api.reply('/api/progress', [{ body: a }, { body: b, delay: 1500 }]); // in turn, the last repeats
//   api.reply('/api/fullreport', (req) => ({ status: 500, body: 'boom' }));
//   api.requestsTo('/api/start')[0].json
//
// A route without a script answers like the program: keys/get and keys/set keep
// their values in api.keys, telemetry and the open routes answer {"ok":true},
// anything else under /api/ is 404 "404 page not found".

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

function webBuildDir() {
    const dir = process.env.ORVANTA_WEB_BUILD_DIR;
    if (!dir) {
        throw new Error('ORVANTA_WEB_BUILD_DIR is not set; run the browser tests through ctest');
    }
    return dir;
}

function lastPathElement(p) {
    const trimmed = p.replace(/\/+$/, '');
    if (p === '') {
        return '.';
    }
    if (trimmed === '') {
        return '/';
    }
    return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

class FakeApi {
    constructor(options) {
        const opts = options || {};
        this.dir = opts.webDir || webBuildDir();
        this.scripts = new Map();
        this.requests = [];
        this.keys = Object.assign({}, opts.keys || {});
        this.server = null;
        this.origin = '';
        this.waiters = [];
        this.delayed = new Set();
    }

    async start() {
        this.server = http.createServer((req, res) => this.handle(req, res));
        await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
        this.origin = 'http://127.0.0.1:' + this.server.address().port;
        return this.origin;
    }

    async close() {
        // Replies still waiting out their delay are never sent.
        for (const timer of this.delayed) {
            clearTimeout(timer);
        }
        this.delayed.clear();
        if (this.server) {
            this.server.closeAllConnections();
            await new Promise((resolve) => this.server.close(resolve));
            this.server = null;
        }
    }

    // route: "/api/x" (any method) or "METHOD /api/x". script: a reply
    // {status, body, delay, headers}, a list of replies given in turn (the last
    // repeats), or a function of the logged request that returns a reply.
    // {drop: true} closes the connection without an answer.
    reply(route, script) {
        const list = Array.isArray(script) ? script.slice() : [script];
        this.scripts.set(route, list);
    }

    requestsTo(p, method) {
        return this.requests.filter((r) => r.path === p && (!method || r.method === method));
    }

    // Resolves once `count` requests to p have arrived (real time, not the page's clock).
    // The limit only ends a wait that failed: it is generous, since a loaded machine
    // may take seconds to run the page's reply handlers.
    waitFor(p, count, timeoutMs) {
        const want = count || 1;
        const check = () => this.requestsTo(p).length >= want;
        if (check()) {
            return Promise.resolve(this.requestsTo(p));
        }
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.waiters = this.waiters.filter((w) => w.check !== check);
                reject(new Error('no ' + want + ' request(s) to ' + p + '; saw ' + this.requests.map((r) => r.method + ' ' + r.path).join(', ')));
            }, timeoutMs || 30000);
            this.waiters.push({ check, resolve: () => (clearTimeout(timer), resolve(this.requestsTo(p))) });
        });
    }

    scriptFor(method, p) {
        return this.scripts.get(method + ' ' + p) || this.scripts.get(p);
    }

    nextReply(method, p, request) {
        const list = this.scriptFor(method, p);
        if (!list) {
            return this.defaultReply(p, request);
        }
        const step = list.length > 1 ? list.shift() : list[0];
        return typeof step === 'function' ? step(request) : step;
    }

    defaultReply(p, request) {
        if (p === '/api/keys/get') {
            const name = request.query.name || '';
            return { body: { name: name, ok: true, value: this.keys[name] || '' } };
        }
        if (p === '/api/keys/set') {
            if (request.method !== 'POST') {
                return { status: 405, body: { ok: false, message: 'method not allowed' } };
            }
            const b = request.json || {};
            const value = String(b.value || '').trim();
            if (value) {
                this.keys[b.name] = value;
            } else {
                delete this.keys[b.name];
            }
            return { body: { ok: true } };
        }
        if (p === '/api/telemetry/event' || p === '/api/open/url' || p === '/api/open/folder') {
            return { body: { ok: true } };
        }
        return { status: 404, body: '404 page not found\n' };
    }

    handle(req, res) {
        const url = new URL(req.url, 'http://127.0.0.1');
        if (!url.pathname.startsWith('/api/')) {
            this.serveStatic(url.pathname, res);
            return;
        }
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            let json;
            try {
                json = text ? JSON.parse(text) : undefined;
            } catch (e) {
                json = undefined;
            }
            const request = {
                method: req.method,
                path: url.pathname,
                query: Object.fromEntries(url.searchParams),
                search: url.search,
                headers: req.headers,
                text: text,
                json: json,
                at: Date.now(),
            };
            this.requests.push(request);
            for (const w of this.waiters.slice()) {
                if (w.check()) {
                    this.waiters = this.waiters.filter((x) => x !== w);
                    w.resolve();
                }
            }
            const reply = this.nextReply(req.method, url.pathname, request) || {};
            const send = () => this.send(res, reply);
            if (reply.delay) {
                const timer = setTimeout(() => {
                    this.delayed.delete(timer);
                    send();
                }, reply.delay);
                this.delayed.add(timer);
            } else {
                send();
            }
        });
    }

    send(res, reply) {
        if (res.destroyed) {
            return;
        }
        // No answer at all: the connection goes away.
        if (reply.drop) {
            res.socket.destroy();
            return;
        }
        const status = reply.status || 200;
        const isText = typeof reply.body === 'string';
        const body = isText ? reply.body : JSON.stringify(reply.body === undefined ? {} : reply.body) + '\n';
        res.writeHead(status, Object.assign({
            'Content-Type': isText ? 'text/plain; charset=utf-8' : 'application/json',
            'Access-Control-Allow-Origin': '*',
        }, reply.headers || {}));
        res.end(body);
    }

    serveStatic(p, res) {
        let file;
        let type;
        if (p === '/__blank') {
            res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
            res.end('<!DOCTYPE html><title>blank</title>');
            return;
        }
        if (p.startsWith('/assets/fonts/')) {
            file = lastPathElement(p) === 'SpaceGrotesk-VariableFont_wght.ttf' ? 'SpaceGrotesk-VariableFont_wght.ttf' : '';
            type = 'font/ttf';
        } else if (p.startsWith('/assets/icons/')) {
            file = lastPathElement(p) === 'wrenlet.svg' ? 'wrenlet.svg' : '';
            type = 'image/svg+xml';
        } else if (p === '/report') {
            file = 'report.html';
            type = 'text/html; charset=utf-8';
        } else {
            file = 'index.html';
            type = 'text/html; charset=utf-8';
        }
        if (!file) {
            res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
            res.end('404 page not found\n');
            return;
        }
        const bytes = fs.readFileSync(path.join(this.dir, file));
        res.writeHead(200, { 'Content-Type': type });
        res.end(bytes);
    }
}

module.exports = { FakeApi, webBuildDir };
