// SPDX-License-Identifier: Apache-2.0
// Services: what the publisher lists, each one's interfaces, Status and Capabilities.
import { $, showResult, tree } from './ui.js';

function merge(target, change) {
  for (const [key, value] of Object.entries(change ?? {})) {
    if (value && typeof value === 'object' && !Array.isArray(value) && target[key] && typeof target[key] === 'object') {
      merge(target[key], value);
    } else {
      target[key] = value;
    }
  }
  return target;
}

function card(name) {
  let box = document.getElementById(`service-${name}`);
  if (box) return box;
  box = document.createElement('div');
  box.className = 'service';
  box.id = `service-${name}`;
  box.innerHTML = '<h3></h3><p class="uri"></p><p class="interfaces"></p><output class="result"></output>' +
    '<details class="status" open><summary>Status</summary><div></div></details>' +
    '<details class="capabilities"><summary>Capabilities</summary><div></div></details>';
  $('h3', box).textContent = name;
  $('#service-list').append(box);
  return box;
}

async function refresh(client, box, state) {
  $('.uri', box).textContent = client.uri;
  const [status, capabilities] = [await client.send('Common.Status'), await client.send('Common.Capabilities')];
  const output = $('output', box);
  if (!status.ok) return showResult(output, status);
  if (!capabilities.ok) return showResult(output, capabilities);
  output.textContent = '';
  state.status = status.payload;
  $('.status div', box).replaceChildren(tree(state.status, true));
  const interfaces = (capabilities.payload.interfaces ?? []).map((i) => i.name);
  $('.interfaces', box).textContent = `Interfaces: ${interfaces.join(', ')}`;
  $('.capabilities div', box).replaceChildren(tree(capabilities.payload));
  return undefined;
}

// Pages of other origins the service lets in (--allow-origin): each can do
// all that this console and any local program can.
async function showAllowedOrigins() {
  let origins = [];
  try {
    origins = (await (await fetch('/allowed-origins.json')).json()).allowedOrigins ?? [];
  } catch {
    return;
  }
  const note = $('#allowed-origins');
  note.hidden = origins.length === 0;
  note.textContent = `Pages from ${origins.join(', ')} may also open WebSockets to these services: such a page ` +
    'can import keys and read PIN blocks like any local program.';
}

export function servicesPanel(view, discover) {
  showAllowedOrigins();
  const watched = new Set();
  const follow = () => {
    for (const [name, client] of view.services) {
      if (watched.has(name)) continue;
      watched.add(name);
      const box = card(name);
      const state = { status: {} };
      client.addEventListener('state', (event) => { if (event.detail === 'open') refresh(client, box, state); });
      client.addEventListener('unsolicited', (event) => {
        const message = event.detail;
        if (message.header.name !== 'Common.StatusChangedEvent') return;
        merge(state.status, message.payload);
        $('.status div', box).replaceChildren(tree(state.status, true));
      });
      if (client.state === 'open') refresh(client, box, state);
    }
  };
  view.onDiscovered.push(follow);
  $('#discover').addEventListener('click', async () => {
    const result = await discover();
    showResult($('#services-result'), result, `${view.services.size} services`);
  });
}
