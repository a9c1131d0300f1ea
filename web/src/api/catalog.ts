/** Clients, projects and tasks. */
import { apiRequest, jsonInit, queryString } from "./request";
import type { Client, Project, Task } from "./types";

const seg = encodeURIComponent;

export function getClients(): Promise<{ clients: Client[] }> {
  return apiRequest("/api/clients");
}

export async function listClients(includeArchived = false): Promise<Client[]> {
  const path = includeArchived ? "/api/clients?includeArchived=true" : "/api/clients";
  return (await apiRequest<{ clients: Client[] }>(path)).clients;
}

export async function createClient(fields: Record<string, unknown>): Promise<Client> {
  return (await apiRequest<{ client: Client }>("/api/clients", jsonInit("POST", fields))).client;
}

export async function updateClient(id: string, changes: Record<string, unknown>): Promise<Client> {
  return (await apiRequest<{ client: Client }>(`/api/clients/${seg(id)}`, jsonInit("PATCH", changes))).client;
}

export function archiveClient(id: string): Promise<Client> {
  return updateClient(id, { archived: true });
}

export function unarchiveClient(id: string): Promise<Client> {
  return updateClient(id, { archived: false });
}

export function getProjects(): Promise<{ projects: Project[] }> {
  return apiRequest("/api/projects");
}

export async function listProjects(includeArchived = false): Promise<Project[]> {
  const path = includeArchived ? "/api/projects?includeArchived=true" : "/api/projects";
  return (await apiRequest<{ projects: Project[] }>(path)).projects;
}

export async function createProject(fields: Record<string, unknown>): Promise<Project> {
  return (await apiRequest<{ project: Project }>("/api/projects", jsonInit("POST", fields))).project;
}

export async function updateProject(id: string, changes: Record<string, unknown>): Promise<Project> {
  return (await apiRequest<{ project: Project }>(`/api/projects/${seg(id)}`, jsonInit("PATCH", changes))).project;
}

export function archiveProject(id: string): Promise<Project> {
  return updateProject(id, { archived: true });
}

export function unarchiveProject(id: string): Promise<Project> {
  return updateProject(id, { archived: false });
}

export function listTasks(q: { projectId?: string; q?: string } = {}): Promise<{ tasks: Task[] }> {
  return apiRequest(`/api/tasks${queryString({ projectId: q.projectId, q: q.q })}`);
}
