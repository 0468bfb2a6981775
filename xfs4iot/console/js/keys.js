// SPDX-License-Identifier: Apache-2.0
// Keys: the key table, importing a master in clear or a key under a master, and Initialization.
import { base64ToHex, hexToBase64 } from './codec.js';
import { $, busy, showProblem, showResult } from './ui.js';

const kcvs = new Map();  // key name → the check value last seen for it

function cell(text) {
  const td = document.createElement('td');
  td.textContent = text ?? '';
  return td;
}

function kcvCell(pad, name) {
  const td = document.createElement('td');
  const code = document.createElement('code');
  code.textContent = kcvs.get(name) ?? '';
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = 'KCV';
  button.setAttribute('aria-label', `check value of ${name}`);
  button.addEventListener('click', () => busy([button], async () => {
    const result = await pad().send('KeyManagement.GenerateKCV', { key: name, keyCheckMode: 'zero' });
    code.textContent = result.ok ? base64ToHex(result.payload.kcv) : [result.code, result.error].filter(Boolean).join(' ');
    if (result.ok) kcvs.set(name, code.textContent);
  }));
  td.append(code, ' ', button);
  return td;
}

async function readTable(pad) {
  const result = await pad().send('KeyManagement.GetKeyDetail', {});
  showResult($('#keys-table-result'), result, 'key table read');
  if (!result.ok) return;
  const rows = Object.entries(result.payload.keyDetails ?? {}).map(([name, detail]) => {
    const info = detail.keyBlockInfo ?? {};
    const tr = document.createElement('tr');
    tr.dataset.key = name;
    tr.append(cell(name), cell(info.keyUsage), cell(info.algorithm), cell(info.modeOfUse), cell(detail.loaded),
      kcvCell(pad, name));
    return tr;
  });
  $('#key-table tbody').replaceChildren(...rows);
}

function importPayload(fields) {
  const master = fields.get('decryptKey').trim();
  return {
    key: fields.get('key'),
    keyAttributes: { keyUsage: fields.get('keyUsage'), algorithm: fields.get('algorithm'), modeOfUse: fields.get('modeOfUse') },
    value: hexToBase64(fields.get('value')),
    decryptKey: master || null,
    ...(master ? { decryptMethod: 'ecb' } : {}),
    verificationData: hexToBase64(fields.get('kcv')),
    verifyAttributes: { cryptoMethod: 'kcvZero' },
  };
}

export function keysPanel(view) {
  const pad = () => view.services.get('qxepp');
  $('#keys-refresh').addEventListener('click', (event) => busy([event.target], () => readTable(pad)));
  let following = false;
  view.onDiscovered.push(() => {
    if (following || !pad()) return;
    following = true;
    pad().addEventListener('state', (event) => { if (event.detail === 'open') readTable(pad); });
    if (pad().state === 'open') readTable(pad);
  });

  const form = $('#import-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const output = $('#import-result');
    let payload;
    try {
      payload = importPayload(new FormData(form));
    } catch (error) {
      return showProblem(output, error.message);
    }
    form.elements.value.value = '';  // the key value is not left on the page
    return busy([$('#import')], async () => {
      const result = await pad().send('KeyManagement.ImportKey', payload);
      const kcv = base64ToHex(result.payload.verificationData);
      if (result.ok) kcvs.set(payload.key, kcv);
      showResult(output, result, `${payload.key} loaded; KCV ${kcv}`);
      await readTable(pad);
    });
  });

  $('#init-ask').addEventListener('click', () => { $('#init-confirm').hidden = false; $('#init-no').focus(); });
  $('#init-no').addEventListener('click', () => { $('#init-confirm').hidden = true; $('#init-ask').focus(); });
  $('#init-yes').addEventListener('click', () => busy([$('#init-yes'), $('#init-ask')], async () => {
    $('#init-confirm').hidden = true;
    const result = await pad().send('KeyManagement.Initialization', {});
    showResult($('#init-result'), result, 'every key cleared');
    kcvs.clear();
    await readTable(pad);
  }));
}
