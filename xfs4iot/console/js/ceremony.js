// SPDX-License-Identifier: Apache-2.0
// Key ceremony: a master key built from the custodians' clear components under
// dual control. The key's name and usage first; then one custodian at a time
// types a component and its check value (both fields cleared at once); then
// the key is loaded and its check value shown for every custodian to compare.
//
// A ceremony lives in the service for as long as the connection that began
// it: the panel keeps a connection of its own for each ceremony, so that
// abandoning one is closing it, and a lost connection is a ceremony lost.
import { ServiceClient } from './client.js';
import { base64ToHex, hexToBase64 } from './codec.js';
import { $, busy, showProblem, showResult } from './ui.js';

// Resolves once the client's connection is open, or with false once it is lost.
function opened(client) {
  if (client.state === 'open') return Promise.resolve(true);
  return new Promise((resolve) => {
    const listen = (event) => {
      if (event.detail === 'connecting') return;
      client.removeEventListener('state', listen);
      resolve(event.detail === 'open');
    };
    client.addEventListener('state', listen);
  });
}

export function ceremonyPanel(view) {
  const pad = () => view.services.get('qxepp');
  const keyForm = $('#ceremony-key');
  const stepForm = $('#ceremony-step');
  const output = $('#ceremony-result');
  const finalKcv = $('#ceremony-kcv');
  let ceremony = null;  // { client, key, attributes, components }

  const showStep = () => {
    const count = ceremony?.components ?? 0;
    stepForm.hidden = !ceremony;
    for (const field of keyForm.elements) field.disabled = Boolean(ceremony);
    $('#ceremony-abandon').disabled = !ceremony;
    $('#ceremony-load').disabled = count < 2;
    $('#ceremony-custodian').textContent = ceremony
      ? `Custodian ${count + 1}: type your component and its check value` : '';
    $('#ceremony-count').textContent = ceremony ? `${count} component${count === 1 ? '' : 's'} taken` : '';
  };

  // The ceremony is over, one way or another: its connection goes with it.
  const end = () => {
    const ending = ceremony;
    ceremony = null;
    ending?.client.close();
    stepForm.reset();
    showStep();
  };

  keyForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!pad()) return showProblem(output, 'the pad service is not found yet');
    const fields = new FormData(keyForm);
    const client = new ServiceClient('ceremony', pad().uri, pad().log);
    ceremony = {
      client, key: fields.get('key'), components: 0,
      attributes: { keyUsage: fields.get('keyUsage'), algorithm: fields.get('algorithm'), modeOfUse: 'D' },
    };
    finalKcv.textContent = '';
    showStep();
    client.addEventListener('state', (change) => {
      if (change.detail !== 'lost' || ceremony?.client !== client) return;
      end();
      showProblem(output, 'the connection to the service was lost: the service has abandoned the ceremony; begin again');
    });
    if (!await opened(client)) return;
    output.textContent = `Ceremony of ${ceremony.key} begun`;
    output.className = 'result ok';
    $('#ceremony-step [name=component]').focus();
  });

  stepForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const fields = stepForm.elements;
    let value, kcv;
    try {
      value = hexToBase64(fields.component.value);
      kcv = hexToBase64(fields.kcv.value);
    } catch (error) {
      return showProblem(output, error.message);
    } finally {
      stepForm.reset();  // the component is not left on the page for the next custodian
    }
    const current = ceremony;
    return busy([$('#ceremony-add')], async () => {
      const result = await current.client.send('KeyManagement.ImportKey', {
        key: current.key, keyAttributes: current.attributes, value, constructing: true,
        verificationData: kcv, verifyAttributes: { cryptoMethod: 'kcvZero' },
      });
      value = null;
      if (ceremony !== current) return;
      const custodian = current.components + 1;
      if (result.ok) current.components++;
      showResult(output, result,
        `custodian ${custodian}'s component taken; its check value ${base64ToHex(result.payload.verificationData)} matches`);
      if (!result.ok && /abandoned|another connection/.test(result.description)) end();
      showStep();
      $('#ceremony-step [name=component]').focus();
    });
  });

  $('#ceremony-load').addEventListener('click', () => busy([$('#ceremony-load'), $('#ceremony-add')], async () => {
    const current = ceremony;
    if (!current) return;
    const result = await current.client.send('KeyManagement.ImportKey',
      { key: current.key, keyAttributes: current.attributes });
    if (ceremony !== current) return;
    end();
    const kcv = base64ToHex(result.payload.verificationData);
    showResult(output, result, `${current.key} loaded from ${current.components} components`);
    finalKcv.textContent = result.ok ? kcv : '';
  }).then(showStep));

  $('#ceremony-abandon').addEventListener('click', () => {
    end();
    showProblem(output, 'ceremony abandoned: nothing was loaded');
  });
  showStep();
}
