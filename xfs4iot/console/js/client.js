// SPDX-License-Identifier: Apache-2.0
// One WebSocket to one XFS4IoT service: commands matched to their acknowledge,
// events and completion by requestId; a lost connection is retried with back-off.

// The version of each command, as the service takes it (written by the build).
import { VERSIONS } from './versions.js';

const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 4000;

// What a command ended with: its completion, or a refusal before it ran.
export class Result {
  constructor(code, payload = {}, description = '') {
    this.code = code;
    this.payload = payload ?? {};
    this.description = description;
  }
  get ok() { return this.code === 'success' && !this.payload.errorCode; }
  get error() { return this.payload.errorCode; }
  static of(completion) {
    const header = completion.header;
    return new Result(header.completionCode, completion.payload, header.errorDescription ?? '');
  }
}

export class ServiceClient extends EventTarget {
  // `name` labels the service in the log; `log` records every message in and out.
  constructor(name, uri, log) {
    super();
    this.name = name;
    this.uri = uri;
    this.log = log;
    this.nextId = 1;
    this.pending = new Map();
    this.retryMs = FIRST_RETRY_MS;
    this.state = 'connecting';
    this.connect();
  }

  connect() {
    const socket = new WebSocket(this.uri);
    this.socket = socket;
    socket.addEventListener('open', () => {
      this.retryMs = FIRST_RETRY_MS;
      this.setState('open');
    });
    socket.addEventListener('message', (event) => this.receive(event.data));
    socket.addEventListener('close', () => this.lost());
  }

  // Closes the connection for good: no reconnection follows.
  close() {
    this.closed = true;
    this.socket.close();
  }

  lost() {
    if (this.closed) {
      for (const pending of this.pending.values()) pending.resolve(new Result('connectionLost', {}, 'the connection was closed'));
      this.pending.clear();
      return this.setState('closed');
    }
    for (const pending of this.pending.values()) pending.resolve(new Result('connectionLost', {}, 'the connection to the service was lost'));
    this.pending.clear();
    this.retryAt = Date.now() + this.retryMs;
    this.setState('lost');
    setTimeout(() => this.connect(), this.retryMs);
    this.retryMs = Math.min(this.retryMs * 2, LAST_RETRY_MS);
  }

  setState(state) {
    this.state = state;
    this.dispatchEvent(new CustomEvent('state', { detail: state }));
  }

  // Sends a command; resolves with its Result. `onEvent` gets each of its events.
  send(name, payload = {}, onEvent = null) {
    if (this.state !== 'open') return Promise.resolve(new Result('notConnected', {}, `${this.name} is not connected`));
    const requestId = this.nextId++;
    const message = { header: { name, requestId, type: 'command', version: VERSIONS[name] }, payload };
    return new Promise((resolve) => {
      this.pending.set(requestId, { resolve, onEvent });
      this.log.add('out', this.name, message);
      this.socket.send(JSON.stringify(message));
    });
  }

  // Sends a command and hands back its request id at once, with the Result to come.
  start(name, payload, onEvent) {
    const requestId = this.nextId;
    return { requestId, done: this.send(name, payload, onEvent) };
  }

  receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    this.log.add('in', this.name, message);
    const header = message.header ?? {};
    if (header.type === 'unsolicited' || (header.type === 'event' && !header.requestId)) {
      this.dispatchEvent(new CustomEvent('unsolicited', { detail: message }));
      return;
    }
    const pending = this.pending.get(header.requestId);
    if (!pending) return;
    if (header.type === 'acknowledge' && header.status) {
      this.pending.delete(header.requestId);
      pending.resolve(new Result(header.status, {}, 'refused by the service'));
    } else if (header.type === 'event') {
      pending.onEvent?.(message);
    } else if (header.type === 'completion') {
      this.pending.delete(header.requestId);
      pending.resolve(Result.of(message));
    }
  }
}
