// SPDX-License-Identifier: Apache-2.0
// The console: finds the services through the publisher on the page's own
// origin, keeps a connection to each, and wires up the panels.
import { ServiceClient } from './client.js';
import { MessageLog } from './log.js';
import { $, tabs } from './ui.js';
import { servicesPanel } from './services.js';
import { keysPanel } from './keys.js';
import { ceremonyPanel } from './ceremony.js';
import { pinPanel } from './pin.js';
import { cryptoPanel } from './crypto.js';
import { cardsPanel } from './cards.js';
import { healthPanel } from './health.js';

export const log = new MessageLog();

const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
// The page's own host, whatever address the service names itself by, so every connection stays in this origin.
const local = (path) => `${scheme}://${location.host}${path}`;

const services = new Map();  // name → ServiceClient
const view = { services, onDiscovered: [] };

function showConnection() {
  const all = [publisher, ...services.values()];
  const lost = all.filter((client) => client.state === 'lost');
  const status = $('#connection');
  if (lost.length) {
    const wait = Math.max(0, Math.ceil((Math.min(...lost.map((c) => c.retryAt)) - Date.now()) / 1000));
    status.dataset.state = 'lost';
    status.textContent = `Connection lost (${lost.map((c) => c.name).join(', ')}); retrying in ${wait} s`;
  } else if (all.every((client) => client.state === 'open')) {
    status.dataset.state = 'open';
    status.textContent = `Connected to ${services.size} services`;
  } else {
    status.dataset.state = 'connecting';
    status.textContent = 'Connecting…';
  }
}

function serviceName(uri) {
  return new URL(uri.replace(/^ws/, 'http')).pathname.split('/').filter(Boolean).pop();
}

export async function discover() {
  const result = await publisher.send('ServicePublisher.GetServices');
  if (!result.ok) return result;
  for (const { serviceURI } of result.payload.services ?? []) {
    const name = serviceName(serviceURI);
    if (services.has(name)) continue;
    const client = new ServiceClient(name, local(new URL(serviceURI.replace(/^ws/, 'http')).pathname), log);
    client.addEventListener('state', showConnection);
    services.set(name, client);
  }
  showConnection();
  for (const listener of view.onDiscovered) listener();
  return result;
}

const publisher = new ServiceClient('publisher', local('/xfs4iot/v1.0'), log);
publisher.addEventListener('state', (event) => {
  showConnection();
  if (event.detail === 'open') discover();
});
setInterval(() => { if ($('#connection').dataset.state === 'lost') showConnection(); }, 500);

tabs($('nav'));
log.attach($('#log'), $('#log-count'));
$('#log-filter').addEventListener('input', (event) => log.setFilter(event.target.value));
$('#log-clear').addEventListener('click', () => log.clear());
$('#log-copy').addEventListener('click', async () => {
  const area = $('#log-export');
  area.value = log.jsonLines();
  area.hidden = false;
  area.select();
  try {
    await navigator.clipboard.writeText(area.value);
  } catch {
    // The text stays selected in the box for a manual copy.
  }
});

servicesPanel(view, discover);
keysPanel(view);
ceremonyPanel(view);
pinPanel(view);
cryptoPanel(view);
cardsPanel(view);
healthPanel();
