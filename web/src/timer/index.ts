export * from "./events";
export * from "./model";
export * from "./queries";
export { SearchCombobox, type ComboboxOption, type SearchComboboxProps } from "./SearchCombobox";
export { TimerHeader, type TimerLayout } from "./TimerHeader";
