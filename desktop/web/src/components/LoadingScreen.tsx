export function LoadingScreen() {
  return (
    <main className="app-shell loading-shell">
      <div className="loading-panel">
        <p className="eyebrow">Vantelo</p>
        <h1>Booting the local dictation shell.</h1>
        <p>Loading product state, hotkeys, and the last known transcript history.</p>
      </div>
    </main>
  );
}
