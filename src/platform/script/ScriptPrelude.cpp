#include "platform/script/ScriptPrelude.h"

namespace quoravel::platform::detail {

// Page scripts see:
//   Quoravel.registerComponent(name, function (props, root) {...})
//     The function returns an element tree, or renders later (and again)
//     with root.render(tree); a promise it returns is watched for rejection.
//   Quoravel.registerCallableModule(name, object)  native code calls its methods
//   Quoravel.createElement(type, props, ...children)  {type, props, children}
//   NativeModules.<Module>.<method>(...args)  functions are callbacks
//   setTimeout, setInterval, clearTimeout, clearInterval, console, fetch
const char* const scriptPrelude = R"JS((function (global, native) {
'use strict';
const components = new Map();
const callables = new Map();
const roots = new Map();
const callbacks = new Map();
const timers = new Map();
const fetches = new Map();
let nextCallback = native.idBase + 1, nextTimer = native.idBase + 1, nextFetch = native.idBase + 1;

function errorText(e) {
    if (e instanceof Error) return { message: String(e), stack: e.stack ? String(e.stack) : '' };
    let text;
    try { text = typeof e === 'string' ? e : JSON.stringify(e); } catch (_) { text = undefined; }
    return { message: 'uncaught value: ' + (text === undefined ? String(e) : text), stack: '' };
}
function fail(e, kind, context) {
    const d = errorText(e);
    native.reportError(kind, d.message, d.stack, context);
}
function isThenable(v) {
    return v !== null && (typeof v === 'object' || typeof v === 'function') && typeof v.then === 'function';
}
function guarded(fn, thisArg, args, context) {
    let result;
    try { result = fn.apply(thisArg, args); } catch (e) { fail(e, 'exception', context); return undefined; }
    if (isThenable(result)) {
        try { result.then(undefined, e => fail(e, 'rejection', context)); } catch (e) { fail(e, 'exception', context); }
    }
    return result;
}
function format(args) {
    return args.map(a => {
        if (typeof a === 'string') return a;
        if (a instanceof Error) return String(a) + (a.stack ? '\n' + a.stack : '');
        try { const j = JSON.stringify(a); return j === undefined ? String(a) : j; } catch (_) { return String(a); }
    }).join(' ');
}
global.console = Object.freeze({
    log: (...a) => native.log('info', format(a)),
    info: (...a) => native.log('info', format(a)),
    debug: (...a) => native.log('debug', format(a)),
    warn: (...a) => native.log('warning', format(a)),
    error: (...a) => native.log('error', format(a)),
});

function makeModule(name, methods) {
    const module = {};
    for (const method of methods) {
        module[method] = function (...args) {
            const ids = [];
            const marked = args.map(a => {
                if (typeof a !== 'function') return a === undefined ? null : a;
                const id = nextCallback++;
                callbacks.set(id, a);
                ids.push(id);
                return { $callback: id };
            });
            try {
                native.callNative(name, method, JSON.stringify(marked));
            } catch (e) {
                for (const id of ids) callbacks.delete(id);
                throw e;
            }
        };
    }
    return Object.freeze(module);
}
const NativeModules = {};
for (const [name, methods] of Object.entries(JSON.parse(native.modules)))
    NativeModules[name] = makeModule(name, methods);
Object.freeze(NativeModules);

function addTimer(fn, ms, args, repeats) {
    if (typeof fn !== 'function') throw new TypeError('a timer needs a function');
    const id = nextTimer++;
    let delay = Number(ms);
    if (!(delay >= 0)) delay = 0;
    timers.set(id, { fn, args, repeats });
    native.setTimer(id, delay, repeats);
    return id;
}
function clearTimer(id) {
    if (timers.delete(id)) native.clearTimer(id);
}
global.setTimeout = (fn, ms, ...args) => addTimer(fn, ms, args, false);
global.setInterval = (fn, ms, ...args) => addTimer(fn, ms, args, true);
global.clearTimeout = clearTimer;
global.clearInterval = clearTimer;

// The promises the runtime hands out (fetch, a response's text and json) and
// every promise chained from them: one rejected with no handler by the end of
// the turn is the page's error, as an uncaught exception is. JavaScriptCore
// tells us of no other unhandled rejection.
const unhandled = new Map();
let observing = false;
class PagePromise extends Promise {
    constructor(executor) {
        super(executor);
        // The reaction that watches this one is itself a PagePromise, not
        // watched.
        if (observing) return;
        observing = true;
        try {
            Promise.prototype.then.call(this, undefined, reason => {
                if (!handledPromises.has(this)) unhandled.set(this, reason);
            });
        } finally {
            observing = false;
        }
    }
    then(onFulfilled, onRejected) {
        if (!observing) {
            handledPromises.add(this);
            unhandled.delete(this);
        }
        return super.then(onFulfilled, onRejected);
    }
}
const handledPromises = new WeakSet();
function reportUnhandledRejections() {
    if (unhandled.size === 0) return;
    const reasons = Array.from(unhandled.values());
    unhandled.clear();
    for (const reason of reasons) fail(reason, 'rejection', 'unhandled promise rejection');
}

global.fetch = function (url, options) {
    options = options || {};
    return new PagePromise((resolve, reject) => {
        const id = nextFetch++;
        fetches.set(id, { resolve, reject });
        try {
            let body = options.body;
            if (body === undefined || body === null) body = '';
            if (typeof body !== 'string') throw new TypeError('fetch: the body must be a string');
            native.fetch(id, String(url), String(options.method || 'GET').toUpperCase(),
                         JSON.stringify(options.headers || {}), body);
        } catch (e) {
            fetches.delete(id);
            reject(e);
        }
    });
};

function flatten(children, out) {
    for (const c of children) {
        if (c === null || c === undefined || c === false || c === true) continue;
        if (Array.isArray(c)) flatten(c, out); else out.push(c);
    }
    return out;
}
function createElement(type, props, ...children) {
    return { type, props: props || {}, children: flatten(children, []) };
}
// The main thread keeps a view for every element; a tree past the limit is
// refused here, before any of it is copied.
function serialize(node, root, path, count) {
    if (++count.elements > native.maximumElements)
        throw new RangeError('render: the element tree has more than ' + native.maximumElements + ' elements');
    if (typeof node === 'string' || typeof node === 'number')
        return { type: '#text', props: { text: String(node) }, children: [] };
    if (node === null || typeof node !== 'object' || typeof node.type !== 'string')
        throw new TypeError('not an element at ' + path + ': ' + errorText(node).message);
    const props = {};
    for (const [key, value] of Object.entries(node.props || {})) {
        if (typeof value === 'function') {
            const id = root.nextHandler++;
            root.handlers.set(id, value);
            props[key] = { $handler: id };
        } else if (value !== undefined) {
            props[key] = value;
        }
    }
    const children = flatten(Array.isArray(node.children) ? node.children : [], []);
    return { type: node.type, props, children: children.map((c, i) => serialize(c, root, path + '.' + i, count)) };
}
// A root keeps the handlers of every render not yet known to be superseded
// on screen: native code may apply only the latest of several quick renders,
// and a touch on what is shown must still find its handler. Those of renders
// before the one applied last are dropped.
function makeRoot(tag) {
    const root = { handlers: new Map(), live: new Map(), renders: 0, nextHandler: 1, stopped: false };
    root.api = Object.freeze({
        tag,
        render(tree) {
            if (root.stopped) return;
            root.handlers = new Map();
            const json = JSON.stringify(serialize(tree, root, 'root', { elements: 0 }));
            const number = root.renders + 1;
            native.render(tag, number, json);
            root.renders = number;
            root.live.set(number, root.handlers);
        },
    });
    return root;
}
function handlerOf(root, id) {
    for (const handlers of root.live.values()) {
        const fn = handlers.get(id);
        if (fn) return fn;
    }
    return undefined;
}

global.NativeModules = NativeModules;
global.Quoravel = Object.freeze({
    registerComponent(name, fn) {
        if (typeof name !== 'string' || typeof fn !== 'function')
            throw new TypeError('registerComponent(name, function)');
        components.set(name, fn);
    },
    registerCallableModule(name, object) {
        if (typeof name !== 'string' || object === null || (typeof object !== 'object' && typeof object !== 'function'))
            throw new TypeError('registerCallableModule(name, object)');
        callables.set(name, object);
    },
    createElement,
    NativeModules,
});

return Object.freeze({
    runApplication(name, props, tag) {
        const component = components.get(name);
        if (!component) {
            fail(new Error('no component registered as "' + name + '"'), 'exception', 'runApplication');
            return;
        }
        const root = makeRoot(tag);
        roots.set(tag, root);
        const tree = guarded(component, undefined, [props, root.api], name);
        if (tree !== undefined && tree !== null && !isThenable(tree)) {
            try { root.api.render(tree); } catch (e) { fail(e, 'exception', name); }
        }
    },
    stopApplication(tag) {
        const root = roots.get(tag);
        if (!root) return;
        root.stopped = true;
        root.live.clear();
        roots.delete(tag);
    },
    callFunction(module, method, args) {
        const object = callables.get(module);
        if (!object || typeof object[method] !== 'function') {
            native.log('warning', 'no script module method ' + module + '.' + method);
            return;
        }
        guarded(object[method], object, args, module + '.' + method);
    },
    dispatchEvent(tag, id, event) {
        const root = roots.get(tag);
        const fn = root && handlerOf(root, id);
        if (fn) guarded(fn, undefined, [event], 'event handler');
    },
    renderShown(tag, number) {
        const root = roots.get(tag);
        if (!root) return;
        for (const shown of Array.from(root.live.keys()))
            if (shown < number) root.live.delete(shown);
    },
    invokeCallback(id, args) {
        const fn = callbacks.get(id);
        if (!fn) return;
        callbacks.delete(id);
        guarded(fn, undefined, args, 'native module callback');
    },
    releaseCallback(id) { callbacks.delete(id); },
    timerFired(id) {
        const timer = timers.get(id);
        if (!timer) return;
        if (!timer.repeats) timers.delete(id);
        guarded(timer.fn, undefined, timer.args, 'timer');
    },
    // Native code calls this after every turn, once its jobs have run.
    turnEnded() { reportUnhandledRejections(); },
    fetchFinished(id, result) {
        const pending = fetches.get(id);
        if (!pending) return;
        fetches.delete(id);
        if (result.error !== undefined) {
            // "reason", when given: 'timedOut' or 'unreadable' (the reply came and could not be read).
            const error = new TypeError(result.error);
            if (typeof result.reason === 'string') error.reason = result.reason;
            pending.reject(error);
            return;
        }
        const headers = result.headers, body = result.body;
        pending.resolve(Object.freeze({
            ok: result.status >= 200 && result.status < 300,
            status: result.status,
            url: result.url,
            headers: Object.freeze({ get(name) { const v = headers[String(name).toLowerCase()]; return v === undefined ? null : v; } }),
            text: () => PagePromise.resolve(body),
            json: () => new PagePromise(resolve => resolve(JSON.parse(body))),
        }));
    },
});
}))JS";

} // namespace quoravel::platform::detail
