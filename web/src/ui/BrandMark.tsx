import type { SVGProps } from "react";
import { mergeClasses } from "./mergeClasses";

export type BrandMarkCut = "regular" | "small";

// An open ring from 135° round through six, nine and twelve o'clock, and the
// accent dot in its gap at 55°, like a clock's hand and pivot. The small cut
// is heavier, for small sizes.
const CUTS: Record<BrandMarkCut, { ring: string; stroke: number; dot: [number, number, number] }> = {
  regular: { ring: "M45.435 45.435A19 19 0 1 1 38.498 14.146", stroke: 7, dot: [47.564, 21.102, 4.5] },
  small: { ring: "M44.728 44.728A18 18 0 1 1 35.126 14.273", stroke: 9, dot: [46.745, 21.676, 6] },
};

export function BrandMark({ cut = "regular", className, ...props }: SVGProps<SVGSVGElement> & { cut?: BrandMarkCut }) {
  const { ring, stroke, dot } = CUTS[cut];
  return (
    <svg
      viewBox="0 0 64 64"
      aria-hidden="true"
      data-slot="mark"
      className={mergeClasses("shrink-0", className)}
      {...props}
    >
      <path d={ring} fill="none" stroke="currentColor" strokeWidth={stroke} strokeLinecap="round" />
      <circle cx={dot[0]} cy={dot[1]} r={dot[2]} className="fill-accent" />
    </svg>
  );
}
