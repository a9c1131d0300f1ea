/**
 * The phone layout: a viewport at most 40rem wide, or at most 40rem high with
 * a coarse pointer. The style sheet's `phone` variant states the same condition.
 */
export const PHONE_QUERY = "(max-width: 40rem), ((max-height: 40rem) and (pointer: coarse))";
