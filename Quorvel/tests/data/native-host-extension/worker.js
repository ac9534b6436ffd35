// The test extension's service worker: on each page of the test's server it
// asks Quorvel's native host for the credentials of the page's host over one
// connection, fetches the first one listed, and reports the host's replies,
// or why the host could not be reached, to the server.
const visited = new Set();

function report(origin, body) {
  return fetch(origin + '/report', {method: 'POST', body: JSON.stringify(body)});
}

// A page counts once its address is known, loaded or not: the worker may
// start after the page has finished loading, or before.
function visit(tab) {
  const address = tab.url || tab.pendingUrl;
  if (!address || !address.startsWith('http://localhost:') || visited.has(tab.id)) {
    return;
  }
  visited.add(tab.id);
  const page = new URL(address);
  const replies = [];
  const port = chrome.runtime.connectNative('com.quorvel.nativehost');
  port.onMessage.addListener((reply) => {
    replies.push(reply);
    if (replies.length === 1 && reply.ok && reply.credentials.length > 0) {
      const first = reply.credentials[0];
      port.postMessage({type: 'getCredentials', host: page.hostname, currentURL: address,
                        credentialId: first.id, kind: first.kind});
      return;
    }
    port.disconnect();
    report(page.origin, {replies});
  });
  port.onDisconnect.addListener(() => {
    const error = chrome.runtime.lastError;
    report(page.origin, {replies, disconnected: error ? error.message : 'disconnected'});
  });
  port.postMessage({type: 'listCredentials', host: page.hostname, currentURL: address});
}

chrome.tabs.onUpdated.addListener((tabId, change, tab) => visit(tab));
chrome.tabs.query({}).then((tabs) => tabs.forEach(visit));
