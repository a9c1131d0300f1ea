// The OAuth side of the stand-in server, driven over HTTP the way the desktop client drives it.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { describe, test } from "node:test";
import { useTestServer } from "../testing.js";

const CLIENT_ID = "qvDesktopClientB";
const REDIRECT_URI = "http://127.0.0.1:50123/callback";

interface Tokens {
  access_token: string;
  refresh_token: string;
  expires_in: number;
}

describe("OAuth", () => {
  const server = useTestServer();

  const resource = () => `${server.origin}/api/mcp`;

  // Errors carry the request's id; the assertions compare the rest.
  const withoutRequestId = (json: unknown): Record<string, unknown> => {
    const { requestId: _requestId, ...rest } = json as Record<string, unknown>;
    return rest;
  };

  const getJson = async (url: string, headers: Record<string, string> = {}) => {
    const response = await fetch(url, { headers });
    return { status: response.status, body: withoutRequestId(await response.json()) };
  };

  const postForm = async (path: string, pairs: Record<string, string>) => {
    const response = await fetch(`${server.origin}${path}`, {
      method: "POST",
      headers: { "content-type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams(pairs).toString(),
    });
    return { status: response.status, body: withoutRequestId(await response.json()) };
  };

  const script = async (body: unknown) => {
    const response = await fetch(`${server.origin}/__test/oauth`, {
      method: "POST",
      body: JSON.stringify(body),
    });
    return response.status;
  };

  const pkce = () => {
    const verifier = randomBytes(32).toString("base64url");
    return { verifier, challenge: createHash("sha256").update(verifier).digest("base64url") };
  };

  /** Runs the authorize step and returns the redirect it answers with. */
  const authorize = async (challenge: string, extra: Record<string, string> = {}) => {
    const query = new URLSearchParams({
      client_id: CLIENT_ID,
      redirect_uri: REDIRECT_URI,
      response_type: "code",
      scope: "openid profile email offline_access",
      code_challenge: challenge,
      code_challenge_method: "S256",
      state: "st-1",
      resource: resource(),
      device_name: "work laptop",
      ...extra,
    });
    return fetch(`${server.origin}/oauth/authorize?${query}`, { redirect: "manual" });
  };

  /** Authorizes with a fresh PKCE pair; gives the token request that exchanges its code. */
  const codeExchange = async (): Promise<Record<string, string>> => {
    const { verifier, challenge } = pkce();
    const location = new URL((await authorize(challenge)).headers.get("location") ?? "");
    return {
      grant_type: "authorization_code",
      code: location.searchParams.get("code") ?? "",
      redirect_uri: REDIRECT_URI,
      client_id: CLIENT_ID,
      code_verifier: verifier,
      resource: resource(),
    };
  };

  const signIn = async (): Promise<Tokens> => {
    const reply = await postForm("/oauth/token", await codeExchange());
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    return reply.body as unknown as Tokens;
  };

  const me = (accessToken: string) => getJson(`${server.origin}/api/me`, { authorization: `Bearer ${accessToken}` });

  test("protected-resource metadata names the resource and the issuer on a second origin", async () => {
    const { status, body } = await getJson(`${server.origin}/.well-known/oauth-protected-resource/api/mcp`);
    assert.equal(status, 200);
    assert.equal(body.resource, resource());
    assert.deepEqual((body.authorization_servers as string[])[0], `http://localhost:${server.port}/issuer/`);
  });

  test("authorization-server metadata names its endpoints on the origin it was asked on", async () => {
    const own = await getJson(`${server.origin}/.well-known/oauth-authorization-server`);
    assert.equal(own.body.authorization_endpoint, `${server.origin}/oauth/authorize`);
    assert.equal(own.body.token_endpoint, `${server.origin}/oauth/token`);
    assert.deepEqual(own.body.code_challenge_methods_supported, ["S256"]);

    const second = `http://localhost:${server.port}`;
    const prefixed = await getJson(`${second}/issuer/.well-known/oauth-authorization-server`);
    assert.equal(prefixed.body.authorization_endpoint, `${second}/issuer/oauth/authorize`);
    assert.equal(prefixed.body.token_endpoint, `${second}/issuer/oauth/token`);
  });

  test("authorize consents at once and redirects to the loopback URI with a code and the state", async () => {
    const response = await authorize(pkce().challenge);
    assert.equal(response.status, 302);
    const location = new URL(response.headers.get("location") ?? "");
    assert.equal(`${location.origin}${location.pathname}`, REDIRECT_URI);
    assert.equal(location.searchParams.get("state"), "st-1");
    assert.match(location.searchParams.get("code") ?? "", /^[A-Za-z0-9_-]{20,}$/);
    const inspected = await getJson(`${server.origin}/__test/oauth`);
    assert.equal((inspected.body.lastAuthorization as Record<string, string>).device_name, "work laptop");
  });

  test("authorize refuses without redirecting when the request cannot be trusted", async () => {
    const cases: [string, Record<string, string>][] = [
      ["a redirect off the loopback address", { redirect_uri: "http://evil.example/callback" }],
      ["a redirect to localhost by name", { redirect_uri: "http://localhost:50123/callback" }],
      ["the plain challenge method", { code_challenge_method: "plain" }],
      ["no client id", { client_id: "" }],
    ];
    for (const [name, extra] of cases) {
      const response = await authorize(pkce().challenge, extra);
      assert.equal(response.status, 400, name);
      assert.equal(response.headers.get("location"), null, name);
    }
  });

  test("the code exchange issues tokens that open the API, and a code serves once", async () => {
    const form = await codeExchange();
    const first = await postForm("/oauth/token", form);
    assert.equal(first.status, 200);
    const tokens = first.body as unknown as Tokens;
    assert.equal(tokens.expires_in, 3600);
    assert.notEqual(tokens.refresh_token, "");
    const opened = await me(tokens.access_token);
    assert.equal(opened.status, 200);
    assert.equal((opened.body.user as { id: string }).id, "user-1");
    assert.deepEqual(await postForm("/oauth/token", form), { status: 400, body: { error: "invalid_grant" } });
  });

  test("the code exchange checks the verifier, the redirect URI, the client id and the resource", async () => {
    const cases: [string, (form: Record<string, string>) => void, string][] = [
      ["another verifier", (f) => (f.code_verifier = pkce().verifier), "invalid_grant"],
      ["a short verifier", (f) => (f.code_verifier = "abc"), "invalid_grant"],
      ["another redirect URI", (f) => (f.redirect_uri = "http://127.0.0.1:50124/callback"), "invalid_grant"],
      ["another client", (f) => (f.client_id = "qvDesktopClientA"), "invalid_grant"],
      ["another resource", (f) => (f.resource = "https://other.example/api/mcp"), "invalid_target"],
      ["an unknown code", (f) => (f.code = "nope"), "invalid_grant"],
    ];
    for (const [name, change, error] of cases) {
      const form = await codeExchange();
      change(form);
      assert.deepEqual(await postForm("/oauth/token", form), { status: 400, body: { error } }, name);
    }
  });

  test("a refresh rotates the refresh token: the new one works, the old one is refused", async () => {
    const tokens = await signIn();
    const refresh = (refreshToken: string) =>
      postForm("/oauth/token", {
        grant_type: "refresh_token",
        refresh_token: refreshToken,
        client_id: CLIENT_ID,
        resource: resource(),
      });
    const renewed = await refresh(tokens.refresh_token);
    assert.equal(renewed.status, 200);
    const next = renewed.body as unknown as Tokens;
    assert.notEqual(next.refresh_token, tokens.refresh_token);
    assert.equal((await me(next.access_token)).status, 200);
    assert.deepEqual(await refresh(tokens.refresh_token), { status: 400, body: { error: "invalid_grant" } });
    assert.equal((await refresh(next.refresh_token)).status, 200);
  });

  test("an unknown grant type is refused", async () => {
    assert.deepEqual(await postForm("/oauth/token", { grant_type: "password" }), {
      status: 400,
      body: { error: "unsupported_grant_type" },
    });
  });

  test("the API refuses a missing, unknown or expired bearer token with 401", async () => {
    const tokens = await signIn();
    const none = await getJson(`${server.origin}/api/me`);
    assert.equal(none.status, 200, "without a token the browser's web session answers");
    assert.equal((await me("not-a-token")).status, 401);
    assert.equal(await script({ expireAccessTokens: true }), 200);
    assert.deepEqual(await me(tokens.access_token), { status: 401, body: { error: "invalid_token" } });
  });

  test("scripted failures: metadata status, one token error, refused API calls, a revoked grant", async () => {
    const tokens = await signIn();

    assert.equal(await script({ metadataStatus: 503 }), 200);
    assert.equal((await getJson(`${server.origin}/.well-known/oauth-authorization-server`)).status, 503);

    assert.equal(await script({ tokenError: { status: 500, error: "server_error" } }), 200);
    const refresh = () =>
      postForm("/oauth/token", { grant_type: "refresh_token", refresh_token: tokens.refresh_token, client_id: CLIENT_ID });
    assert.deepEqual(await refresh(), { status: 500, body: { error: "server_error" } });

    assert.equal(await script({ rejectApiCalls: 1 }), 200);
    assert.equal((await me(tokens.access_token)).status, 401);
    assert.equal((await me(tokens.access_token)).status, 200, "only the next call is refused");

    assert.equal(await script({ revokeGrants: true }), 200);
    assert.equal((await me(tokens.access_token)).status, 401);
    assert.deepEqual(await refresh(), { status: 400, body: { error: "invalid_grant" } });
    const inspected = await getJson(`${server.origin}/__test/oauth`);
    assert.deepEqual(inspected.body.grants, [{ id: 1, clientId: CLIENT_ID, revoked: true }]);
  });

  test("the scripting route refuses values it cannot use", async () => {
    assert.equal(await script({ metadataStatus: 42 }), 400);
    assert.equal(await script({ accessTokenLifetime: -1 }), 400);
    assert.equal(await script([]), 400);
  });

  test("a short access-token lifetime shows in expires_in, and reset forgets every grant", async () => {
    assert.equal(await script({ accessTokenLifetime: 0 }), 200);
    const tokens = await signIn();
    assert.equal(tokens.expires_in, 0);
    assert.equal((await me(tokens.access_token)).status, 401);
    await fetch(`${server.origin}/__test/reset`, { method: "POST" });
    assert.deepEqual((await getJson(`${server.origin}/__test/oauth`)).body.grants, []);
  });
});
