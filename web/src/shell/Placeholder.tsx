export const PRODUCT_NAME = "Quorvelin";

/** Shown until the app shell exists: the product name and a status line. */
export function Placeholder() {
  return (
    <main className="flex min-h-screen items-center justify-center bg-background p-8 text-text">
      <div className="flex flex-col items-center gap-3 text-center">
        <h1 className="text-4xl font-semibold tracking-tight">{PRODUCT_NAME}</h1>
        <p className="text-sm text-muted">
          The web application is being built.
        </p>
      </div>
    </main>
  );
}
