import { useQuery, type QueryClient } from "@tanstack/react-query";
import { setSystemTimezone } from "../api";
import { systemTimeZone } from "./zones";

export const SYSTEM_TIMEZONE_KEY = ["system-timezone"] as const;

/**
 * After the account zone changed: every cached read except the zone report
 * goes stale, and the ones on screen are read again, so every day boundary
 * follows the new zone. Resolves once those reads are done.
 */
export function refetchAfterZoneChange(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ predicate: (query) => query.queryKey[0] !== SYSTEM_TIMEZONE_KEY[0] });
}

/**
 * Reports the computer's zone to the server once per page load, while enabled
 * and while the zone is known. Its failures are neither shown nor retried.
 */
export function useSystemTimezoneSync(enabled: boolean): void {
  const zone = systemTimeZone();
  useQuery({
    queryKey: SYSTEM_TIMEZONE_KEY,
    queryFn: async ({ client }) => {
      const reply = await setSystemTimezone(zone ?? "");
      if (reply.applied === true) void refetchAfterZoneChange(client).catch(() => {});
      return reply;
    },
    enabled: enabled && zone !== null,
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    refetchOnMount: false,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
}
