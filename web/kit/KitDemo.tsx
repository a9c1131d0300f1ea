import { useState } from "react";
import { setThemeChoice, themeOptions, useTheme, type ThemeChoice } from "../src/appearance";
import {
  Badge,
  BrandMark,
  Button,
  CheckboxField,
  CheckIcon,
  ChevronDownIcon,
  ChevronUpIcon,
  CloseIcon,
  CopyIcon,
  dangerGhostClass,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
  EditIcon,
  Field,
  FormActions,
  Input,
  List,
  ListItem,
  LockIcon,
  PageHeader,
  Panel,
  PanelHeader,
  PanelTitle,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Stat,
  StatGrid,
  submitWith,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableHeader,
  TableRow,
  TrashIcon,
  Tooltip,
  TooltipContent,
  TooltipTrigger,
  type ButtonVariant,
} from "../src/ui";

const variants: ButtonVariant[] = ["primary", "secondary", "outline", "ghost", "danger"];
const icons = { CheckIcon, ChevronDownIcon, ChevronUpIcon, CloseIcon, EditIcon, CopyIcon, TrashIcon, LockIcon };

export function KitDemo() {
  const { choice } = useTheme();
  const [billable, setBillable] = useState(true);
  const [project, setProject] = useState("");

  return (
    <main className="kit" data-screen="kit">
      <PageHeader title="Kit" count={24}>
        <Select value={choice} onValueChange={(value) => setThemeChoice(value as ThemeChoice)}>
          <SelectTrigger aria-label="Theme">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {themeOptions.map((option) => (
              <SelectItem key={option.value} value={option.value}>
                {option.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </PageHeader>

      <section className="kit-row" data-demo="buttons">
        {variants.map((variant) => (
          <Button key={variant} variant={variant}>
            {variant}
          </Button>
        ))}
        <Button size="sm">Small</Button>
        <Button size="icon" aria-label="Edit">
          <EditIcon />
        </Button>
        <Button variant="ghost" className={dangerGhostClass}>
          <TrashIcon /> Delete
        </Button>
        <Button disabled>Disabled</Button>
        <Button asChild variant="outline">
          <a href="#kit">A link</a>
        </Button>
      </section>

      <section className="kit-row" data-demo="badges">
        <Badge>Default</Badge>
        <Badge variant="outline">Outline</Badge>
        <Badge variant="accent">Accent</Badge>
        <Badge variant="danger">Danger</Badge>
        {Object.entries(icons).map(([name, IconComponent]) => (
          <IconComponent key={name} aria-label={name} />
        ))}
        <BrandMark style={{ width: 48, height: 48 }} />
        <BrandMark cut="small" style={{ width: 20, height: 20 }} />
        <span style={{ fontFamily: "var(--font-mono)", fontSize: 15, fontWeight: 600 }}>quorvelin</span>
      </section>

      <div className="kit-grid">
        <Panel data-demo="form">
          <PanelHeader>
            <PanelTitle>New client</PanelTitle>
            <Tooltip defaultOpen>
              <TooltipTrigger asChild>
                <Button variant="ghost" size="icon" aria-label="Locked">
                  <LockIcon />
                </Button>
              </TooltipTrigger>
              <TooltipContent>Locked through March</TooltipContent>
            </Tooltip>
          </PanelHeader>
          <form onSubmit={(event) => submitWith(event, () => {})} style={{ display: "grid", gap: "0.75rem" }}>
            <Field label="Name" name="kit-name">
              <Input id="kit-name" placeholder="Acme Ltd" />
            </Field>
            <Field label="Rate" name="kit-rate" error="Rate must be positive.">
              <Input id="kit-rate" defaultValue="-5" aria-invalid />
            </Field>
            <Field label="Project" name="kit-project">
              <Select value={project} onValueChange={setProject}>
                <SelectTrigger id="kit-project" className="w-full">
                  <SelectValue placeholder="No project" />
                </SelectTrigger>
                <SelectContent>
                  <SelectItem value="site">Website</SelectItem>
                  <SelectItem value="app">Mobile app</SelectItem>
                  <SelectItem value="old" disabled>
                    Archived
                  </SelectItem>
                </SelectContent>
              </Select>
            </Field>
            <CheckboxField label="Billable" checked={billable} onChange={setBillable} />
            <FormActions submitLabel="Save client" onCancel={() => {}} />
          </form>
        </Panel>

        <Panel data-demo="lists">
          <PanelTitle>This week</PanelTitle>
          <StatGrid style={{ gridTemplateColumns: "repeat(2, minmax(0, 1fr))" }}>
            <Stat label="Tracked" value="32:15" accent />
            <Stat label="Billable" value="28:40" note="89% of tracked" />
          </StatGrid>
          <List>
            <ListItem>Design review</ListItem>
            <ListItem>Client call</ListItem>
          </List>
        </Panel>
      </div>

      <Table data-demo="table">
        <TableHeader>
          <TableRow>
            <TableHead>Client</TableHead>
            <TableHead className="text-right">Hours</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          <TableRow>
            <TableCell>Acme Ltd</TableCell>
            <TableCell className="text-right font-mono">12:30</TableCell>
          </TableRow>
          <TableRow data-state="selected">
            <TableCell>Globex</TableCell>
            <TableCell className="text-right font-mono">4:05</TableCell>
          </TableRow>
        </TableBody>
      </Table>

      <Dialog>
        <DialogTrigger asChild>
          <Button variant="outline">Open dialog</Button>
        </DialogTrigger>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Delete entry</DialogTitle>
            <DialogDescription>This removes the entry for good.</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="ghost">Cancel</Button>
            <Button variant="danger">Delete</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </main>
  );
}
