import { Component, type ReactNode } from "react";
import { reportError } from "../shell";

/** A render failure anywhere replaces the page with one line until it is reloaded. */
export class PageErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    reportError(error);
  }

  render(): ReactNode {
    if (this.state.failed) {
      return (
        <main className="p-8">
          <p className="m-0 text-danger">Something went wrong. Reload the page to try again.</p>
        </main>
      );
    }
    return this.props.children;
  }
}
