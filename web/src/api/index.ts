export * from "./account";
export * from "./catalog";
export {
  apiClientConfig,
  apiFetch,
  apiUrl,
  configureApiClient,
  resetApiClient,
  type ApiClientConfig,
  type ApiClientSettings,
  type TokenProvider,
  type UnauthorizedHandler,
} from "./client";
export * from "./entries";
export { ApiError, describeError, withRequestId, type ErrorDetail } from "./errors";
export { DAY_PAGE_LIMIT } from "./paging";
export * from "./reports";
export { apiRequest, jsonInit, queryString, type QueryValue } from "./request";
export * from "./settings";
export * from "./types";
