// Collection icons and tab colours.
import { BookOpen, Briefcase, Code, Folder, Heart, Inbox, LayoutGrid, Star, type LucideIcon } from "lucide-react";
import type { CollectionColor, CollectionIcon } from "../../model";

export const ICONS: Record<CollectionIcon | "inbox" | "grid", LucideIcon> = {
  folder: Folder,
  briefcase: Briefcase,
  code: Code,
  "book-open": BookOpen,
  star: Star,
  heart: Heart,
  inbox: Inbox,
  grid: LayoutGrid,
};

export const TAB_COLORS: Record<CollectionColor, string> = {
  blue: "var(--color-primary)",
  amber: "#f2b84b",
  violet: "#a78bfa",
  green: "#4ade80",
  red: "#f87171",
  pink: "#f472b6",
  slate: "#94a3b8",
  orange: "#fb923c",
  teal: "#2dd4bf",
  lime: "#a3e635",
};
