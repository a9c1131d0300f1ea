import { PageHeader } from "../ui";

/** A screen that has not been built yet says so plainly. */
export function ScreenPlaceholder({ screen, title }: { screen: string; title: string }) {
  return (
    <section data-screen={screen} className="flex flex-col gap-4 py-6">
      <PageHeader title={title} />
      <p className="m-0 text-sm text-muted" data-not-built="">
        {`The ${title} screen is not built yet.`}
      </p>
    </section>
  );
}
