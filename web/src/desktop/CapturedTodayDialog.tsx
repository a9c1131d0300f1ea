import { useRef } from "react";
import { formatHoursMinutesSeconds } from "../time";
import {
  Badge,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableHeader,
  TableRow,
  Tooltip,
  TooltipContent,
  TooltipTrigger,
} from "../ui";
import type { StoredSpan } from "./bridge";

/** A span's title: one truncated line with the whole title in a tooltip, or a dash when empty. */
export function SpanTitleCell({ span }: { span: StoredSpan }) {
  if (span.title === "") return <span className="text-muted">—</span>;
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span tabIndex={0} data-span-text="" className="block truncate">
          {span.title}
        </span>
      </TooltipTrigger>
      <TooltipContent className="max-w-md break-words whitespace-normal">{span.title}</TooltipContent>
    </Tooltip>
  );
}

/** HH:MM–HH:MM straight from the UTC texts. */
export function spanClock(span: StoredSpan): string {
  return `${span.start.slice(11, 16)}–${span.end.slice(11, 16)}`;
}

export function spanDuration(span: StoredSpan): string {
  return formatHoursMinutesSeconds(Date.parse(span.end) - Date.parse(span.start));
}

export function CapturedTodayDialog({ spans, onClose }: { spans: readonly StoredSpan[]; onClose: () => void }) {
  const panel = useRef<HTMLDivElement>(null);
  return (
    <Dialog open onOpenChange={(open) => (open ? undefined : onClose())}>
      <DialogContent
        ref={panel}
        tabIndex={-1}
        className="max-w-3xl"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          panel.current?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle>What I captured today</DialogTitle>
          <DialogDescription>What this computer stored for the current UTC day. Times are UTC.</DialogDescription>
        </DialogHeader>
        {spans.length === 0 ? (
          <p className="m-0 text-sm text-muted">Nothing stored for this UTC day yet.</p>
        ) : (
          <Table className="table-fixed">
            <TableHeader>
              <TableRow>
                <TableHead className="w-28">Time</TableHead>
                <TableHead className="w-24">Duration</TableHead>
                <TableHead className="w-40">App</TableHead>
                <TableHead>Title</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {spans.map((span) => (
                <TableRow key={span.id} data-idle={span.idle ? "" : undefined}>
                  <TableCell className="font-mono whitespace-nowrap">{spanClock(span)}</TableCell>
                  <TableCell className="font-mono text-muted">{spanDuration(span)}</TableCell>
                  <TableCell>
                    <span className="flex min-w-0 items-center gap-1.5">
                      <span className="truncate font-medium">{span.app}</span>
                      {span.idle ? <Badge variant="outline">Idle</Badge> : null}
                    </span>
                  </TableCell>
                  <TableCell className="min-w-0">
                    <SpanTitleCell span={span} />
                  </TableCell>
                </TableRow>
              ))}
            </TableBody>
          </Table>
        )}
      </DialogContent>
    </Dialog>
  );
}
