// The server's token arrives in the page's address. Once read it leaves the address bar (and
// the tab's history), so that it is not shown, bookmarked or passed on with a copied address;
// the tab keeps it for its reloads.
const KEY = 'orvate-token';

export function takeToken(loc = location, hist = history, store = sessionStorage) {
  const params = new URLSearchParams(loc.search);
  const fromAddress = params.get('token');
  if (!fromAddress) return store.getItem(KEY) || null;
  store.setItem(KEY, fromAddress);
  params.delete('token');
  const rest = params.toString();
  hist.replaceState(hist.state, '', `${loc.pathname}${rest ? `?${rest}` : ''}${loc.hash}`);
  return fromAddress;
}
