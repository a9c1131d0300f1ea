/** The page's one replica engine and the helpers the screens call. */
import { apiFetch } from "../api";
import { createSyncEngine, type SyncEngine } from "./engine";
import { replicaStoreFor, type ReplicaRow } from "./store";

export * from "./engine";
export * from "./store";

export const SYNC_DATABASE = "quorvelin-sync";

export const syncEngine: SyncEngine = createSyncEngine({ store: replicaStoreFor(SYNC_DATABASE), fetch: apiFetch });

if (typeof window !== "undefined") {
  window.addEventListener("online", () => {
    syncEngine.push().catch(() => {});
  });
}

/** Takes in the server's changes, then sends the queue. */
export function startSync(): Promise<void> {
  return syncEngine.start();
}

export function mutate(table: string, partial: { id: string; [column: string]: unknown }): Promise<ReplicaRow> {
  return syncEngine.mutate(table, partial);
}

/** Queues a new task for the project; the server learns of it when it can be reached. Gives its id. */
export async function createTaskOffline(projectId: string, name: string): Promise<string> {
  const id = crypto.randomUUID();
  await syncEngine.mutate("tasks", { id, revision: 0, projectId, name });
  return id;
}
