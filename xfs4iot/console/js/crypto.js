// SPDX-License-Identifier: Apache-2.0
// Crypto: data encrypted or decrypted with a data key, MACs made and checked.
import { base64ToHex, hexToBase64 } from './codec.js';
import { $, busy, showProblem, showResult } from './ui.js';

// Runs a form's command; `make` builds the command from the fields and the button used.
function onSubmit(form, make) {
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const buttons = [...form.querySelectorAll('button')];
    let command;
    try {
      command = make(new FormData(form), event.submitter?.name);
    } catch (error) {
      return showProblem(form.querySelector('output'), error.message);
    }
    return busy(buttons, async () => command.done(await command.client().send(command.name, command.payload)));
  });
}

export function cryptoPanel(view) {
  const client = () => view.services.get('qxepp');
  onSubmit($('#data-form'), (fields, button) => ({
    client, name: 'Crypto.CryptoData',
    payload: { key: fields.get('key'), modeOfUse: button, cryptoMethod: fields.get('cryptoMethod'), padding: 0,
      data: hexToBase64(fields.get('data')) },
    done: (result) => {
      $('#data-hex').textContent = result.ok ? base64ToHex(result.payload.data) : '';
      showResult($('#data-result'), result, button === 'E' ? 'encrypted' : 'decrypted');
    },
  }));
  onSubmit($('#mac-form'), (fields, button) => {
    const payload = { key: fields.get('key'), data: hexToBase64(fields.get('data')) };
    if (button === 'verify') {
      return { client, name: 'Crypto.VerifyAuthentication', payload: { ...payload, verifyData: hexToBase64(fields.get('mac')) },
        done: (result) => showResult($('#mac-result'), result, 'the MAC is right') };
    }
    return { client, name: 'Crypto.GenerateAuthentication', payload,
      done: (result) => {
        $('#mac-hex').textContent = result.ok ? base64ToHex(result.payload.authenticationData) : '';
        showResult($('#mac-result'), result, 'MAC made');
      } };
  });
}
