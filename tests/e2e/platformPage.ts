// Page-side helpers for the platform tests and benchmarks: calls over the message handler and
// over the binary path, as ui/platform's wrappers make them, installed as window.__acl.
export const installBridgeCalls = `async () => {
  const key = window.__ZELVIC_IPC__.key;
  const post = (cmd, args, body) => fetch('/__ipc/' + encodeURIComponent(cmd), {
    method: 'POST',
    headers: { 'Zelvic-Invoke-Key': key, 'Zelvic-Args': encodeURIComponent(JSON.stringify(args)) },
    body: body ? body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength) : new ArrayBuffer(0)
  });
  window.__acl = {
    invoke: (cmd, args) => window.webkit.messageHandlers.zelvic.postMessage({ key, cmd, args }),
    // status and text of the answer
    binary: async (cmd, args, body) => {
      const r = await post(cmd, args, body);
      return { status: r.status, text: await r.text() };
    },
    // bytes (or json when the host answered JSON) and the whole size of a range read
    binaryBytes: async (cmd, args) => {
      const r = await post(cmd, args);
      if (!r.ok) throw new Error(await r.text());
      if ((r.headers.get('content-type') || '').startsWith('application/json')) return { json: await r.json() };
      return { bytes: new Uint8Array(await r.arrayBuffer()), size: r.headers.get('Zelvic-File-Size') };
    },
    // messages of a channel with a number of the test's choosing, and events by name
    channels: {},
    events: {},
    channel: (id) => ((window.__acl.channels[id] = []), '__CHANNEL__:' + id),
    binaryJson: async (cmd, args, body) => {
      const r = await post(cmd, args, body);
      if (!r.ok) throw new Error(await r.text());
      return { json: await r.json() };
    }
  };
  const dispatch = window.__zelvic_dispatch;
  window.__zelvic_dispatch = (m) => {
    if (m.t === 'channel' && window.__acl.channels[m.id]) window.__acl.channels[m.id].push(m);
    else if (m.t === 'event') (window.__acl.events[m.event] ??= []).push(m.payload);
    if (dispatch) dispatch(m);
  };
  return true;
}`;
