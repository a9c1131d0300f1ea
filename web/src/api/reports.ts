/** Reports, saved report definitions and period locks. */
import { apiFetch } from "./client";
import { ApiError } from "./errors";
import { apiRequest, jsonInit, queryString, type QueryValue } from "./request";
import type { PeriodLock, ReportDefinition } from "./types";

const seg = encodeURIComponent;

export interface ReportParams {
  from?: string;
  to?: string;
  groupBy?: string;
  actorId?: string;
  clientId?: string;
  projectId?: string;
  taskId?: string;
  tag?: string;
  billable?: QueryValue;
}

function reportQuery(p: ReportParams, extra: Record<string, string> = {}): string {
  return queryString({
    from: p.from,
    to: p.to,
    groupBy: p.groupBy,
    actorId: p.actorId,
    clientId: p.clientId,
    projectId: p.projectId,
    taskId: p.taskId,
    tag: p.tag,
    billable: p.billable,
    ...extra,
  });
}

export function getReport(params: ReportParams): Promise<Record<string, unknown>> {
  return apiRequest(`/api/reports${reportQuery(params)}`);
}

/** The report as CSV text. A failure whose body is not JSON carries that text as its code. */
export async function exportReportCsv(params: ReportParams): Promise<string> {
  const path = `/api/reports${reportQuery(params, { format: "csv" })}`;
  const response = await apiFetch(path);
  const text = await response.text();
  if (!response.ok) {
    let body: unknown;
    try {
      body = JSON.parse(text) as unknown;
    } catch {
      body = { error: text === "" ? `http_${response.status}` : text };
    }
    throw new ApiError(path, response.status, body, response.headers.get("x-request-id"));
  }
  return text;
}

export function getUtilization(): Promise<Record<string, unknown>> {
  return apiRequest("/api/reports/utilization");
}

export async function listReportDefinitions(): Promise<ReportDefinition[]> {
  return (await apiRequest<{ reportDefinitions: ReportDefinition[] }>("/api/report-definitions")).reportDefinitions;
}

export async function createReportDefinition(name: string, params: Record<string, unknown>): Promise<ReportDefinition> {
  const reply = await apiRequest<{ reportDefinition: ReportDefinition }>(
    "/api/report-definitions",
    jsonInit("POST", { name, params }),
  );
  return reply.reportDefinition;
}

export function deleteReportDefinition(id: string): Promise<Record<string, unknown>> {
  return apiRequest(`/api/report-definitions/${seg(id)}`, { method: "DELETE" });
}

export async function listPeriodLocks(): Promise<PeriodLock[]> {
  return (await apiRequest<{ periodLocks: PeriodLock[] }>("/api/period-locks")).periodLocks;
}

export async function createPeriodLock(fields: Record<string, unknown>): Promise<PeriodLock> {
  return (await apiRequest<{ periodLock: PeriodLock }>("/api/period-locks", jsonInit("POST", fields))).periodLock;
}

export function deletePeriodLock(id: string): Promise<Record<string, unknown>> {
  return apiRequest(`/api/period-locks/${seg(id)}`, { method: "DELETE" });
}
