export function FailureScreen({ errorText, onRetry }: { errorText: string; onRetry: () => void }) {
  return (
    <main className="app-shell loading-shell">
      <div className="loading-panel error-panel">
        <p className="eyebrow">Vantelo</p>
        <h1>The product shell could not load.</h1>
        <p>{errorText || 'The initial snapshot request failed.'}</p>
        <button type="button" onClick={onRetry}>
          Retry
        </button>
      </div>
    </main>
  );
}
